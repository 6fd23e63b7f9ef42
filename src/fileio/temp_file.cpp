/*
 * Writes files through a temporary neighbour that is renamed over the target once complete. A
 * TempFile goes from create() through write() to commit(), which flushes and closes the descriptor
 * first; destroying it at any earlier point removes the file. write_file() runs that whole
 * sequence for content already in memory, and create_unnamed() serves callers who need scratch
 * space without a name.
 */
#include "fileio/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmora::fileio {
namespace {

// mkostemps() and mkostemp() require exactly these six characters and replace them with unique
// ones.
constexpr std::string_view kUniqueChars = "XXXXXX";
constexpr std::string_view kTempSuffix = ".tmp";

// The default argument is evaluated at each call and so reads the current errno; callers whose
// error comes from elsewhere pass their own code.
Unexpected<FileError> failure(FileError::Step step, const std::filesystem::path& path,
                              int code = errno) {
    return unexpected(FileError{step, code, path});
}

}  // namespace

std::string FileError::text() const {
    const std::string reason = std::strerror(code);
    const std::string named = "\"" + path.string() + "\": ";
    switch (step) {
        case Step::CreateFolder:
        case Step::Create:
            return "cannot create " + named + reason;
        case Step::Write:
            return "write failed: " + reason;
        case Step::Flush:
            return "cannot flush " + named + reason;
        case Step::Mode:
            return "cannot set the mode of " + named + reason;
        case Step::Rename:
            return "cannot rename to " + named + reason;
    }
    return reason;
}

FileResult<TempFile> TempFile::create(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix) {
    std::string name = (dir / prefix).string();
    name.append(kUniqueChars);
    name.append(suffix);
    // Writes the unique characters into `name`, which then holds the real file name. The suffix
    // length tells it where the six characters end, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return failure(FileError::Step::Create, name);
    }
    return TempFile(fd, std::move(name));
}

// The source is left with no descriptor and marked committed, so its destructor neither closes nor
// removes the file that now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      committed_(std::exchange(other.committed_, true)) {}

TempFile::~TempFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
}

FileResult<> TempFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        return failure(FileError::Step::Write, path_, EBADF);
    }
    while (!bytes.empty()) {
        // The system may take only part: if 60 of 100 bytes are accepted, the next round writes
        // the other 40.
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes taken from a non-empty buffer sets no errno and could repeat forever, so it
        // is reported as EIO.
        if (n <= 0) {
            return failure(FileError::Step::Write, path_, n < 0 ? errno : EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

FileResult<> TempFile::flush() {
    if (fd_ < 0) {
        return {};
    }
    // The descriptor is given up before the outcome is known, so the destructor cannot close the
    // same number a second time.
    const int fd = std::exchange(fd_, -1);
    const bool synced = ::fsync(fd) == 0;
    // Saved because close() may overwrite errno.
    const int sync_error = errno;
    // close() reports late write errors of some file systems (NFS).
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        return failure(FileError::Step::Flush, path_, synced ? errno : sync_error);
    }
    return {};
}

// The order matters: content and mode are settled under the temporary name, so the target never
// shows up half-written or with the wrong mode. The rename replaces an existing target in one step
// but works only within one file system, hence a temporary file in the target's folder.
FileResult<> TempFile::commit(const std::filesystem::path& target, mode_t mode,
                              bool sync_folder_after) {
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    if (::chmod(path_.c_str(), mode) != 0) {
        return failure(FileError::Step::Mode, path_);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return failure(FileError::Step::Rename, target);
    }
    // From here the temporary name no longer exists, and the destructor must not try to unlink it.
    committed_ = true;
    if (sync_folder_after) {
        sync_folder(target.parent_path());
    }
    return {};
}

FileResult<> write_file(const std::filesystem::path& path, std::string_view bytes,
                        const WriteOptions& options) {
    const auto dir = path.parent_path();
    if (options.create_folder && !dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            // The error came through `ec`, so errno is not consulted.
            return failure(FileError::Step::CreateFolder, dir, ec.value());
        }
    }
    auto file = TempFile::create(dir, "." + path.filename().string() + ".", kTempSuffix);
    if (!file) {
        return unexpected(file.error());
    }
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->commit(path, options.mode, options.sync_folder);
}

FileResult<int> create_unnamed(const std::filesystem::path& dir) {
    // The fallback below is tried after any failure here, and its error is the one reported.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // File systems without O_TMPFILE: a private name, removed at once.
    std::string name = (dir / ".unnamed-").string();
    name.append(kUniqueChars);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return failure(FileError::Step::Create, name);
    }
    ::unlink(name.c_str());
    return fd;
}

// Needs both the leading dot and the suffix, so temporary files created with another prefix and no
// suffix, such as song downloads, do not match.
bool is_temp_name(std::string_view file_name) {
    return file_name.starts_with('.') && file_name.ends_with(kTempSuffix);
}

void sync_folder(const std::filesystem::path& dir) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace velmora::fileio
