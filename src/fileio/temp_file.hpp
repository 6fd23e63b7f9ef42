#pragma once
// The one way the program writes a file it must never leave half-written:
// into a temporary file next to the target, flushed to disk, given its mode,
// then renamed over the target (and, when asked, the folder flushed too so
// the rename itself survives a power cut). A crash before the rename leaves
// the target as it was and a temporary file that the owner's clean-up finds
// by its prefix.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora::fileio {

// The step of a write that failed, the file or folder it worked on, and the
// system's error number, so that each caller can word its own message.
struct FileError {
    enum class Step { CreateFolder, Create, Write, Flush, Mode, Rename };
    Step step = Step::Create;
    int code = 0;
    std::filesystem::path path;

    // "cannot create \"<path>\": <reason>" and the like.
    std::string text() const;
};

template <class T = void>
using FileResult = Result<T, FileError>;

class TempFile {
  public:
    // A new, empty file only its owner may read, named `prefix`, six unique
    // characters, then `suffix`, in `dir`.
    static FileResult<TempFile> create(const std::filesystem::path& dir, std::string_view prefix,
                                       std::string_view suffix = {});

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    // Closes the file and removes it unless it was renamed into place.
    ~TempFile();

    // Writes every byte, retrying short writes.
    FileResult<> write(std::string_view bytes);
    // Flushes the content to disk and closes the file, which keeps its
    // temporary name. Done by commit() when not done before.
    FileResult<> flush();
    // Flushes, sets `mode`, renames over `target` and, when `sync_folder`,
    // flushes the target's folder (best effort: the file is in place either
    // way). On failure the temporary file is still removed on destruction.
    FileResult<> commit(const std::filesystem::path& target, mode_t mode, bool sync_folder);

    const std::filesystem::path& path() const { return path_; }
    bool committed() const { return committed_; }

  private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::filesystem::path path_;
    bool committed_ = false;
};

struct WriteOptions {
    mode_t mode = 0600;
    bool sync_folder = true;
    // Creates the target's missing folders first; otherwise a missing folder
    // fails the write.
    bool create_folder = false;
};

// Writes `bytes` to `path` whole or not at all. The temporary file is
// ".<name>.XXXXXX.tmp" in the same folder.
FileResult<> write_file(const std::filesystem::path& path, std::string_view bytes,
                        const WriteOptions& options = {});

// A file in `dir` that has no name: nothing is left behind however the
// process ends. The caller owns the descriptor.
FileResult<int> create_unnamed(const std::filesystem::path& dir);

// True for a name write_file gives its temporary files.
bool is_temp_name(std::string_view file_name);

// Flushes a folder's entries (a rename in it) to disk; failures are ignored.
void sync_folder(const std::filesystem::path& dir);

}  // namespace velmora::fileio
