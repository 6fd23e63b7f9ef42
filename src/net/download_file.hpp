#pragma once
// Where a progressive download keeps its bytes: a file without a name in the
// system's temporary folder, written by the transfer and read at any offset
// by the reader while it grows.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace velmora::net {

class DownloadFile {
  public:
    static Result<DownloadFile> create();

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(const DownloadFile&) = delete;
    ~DownloadFile();

    // Safe from another thread than read_at: each call names its offset.
    // Fails with the system's error number.
    Result<void, int> write_at(std::string_view bytes, std::uint64_t offset) const;
    static std::string write_failure_text(int code);
    // Fewer bytes than asked only at the end of what is written.
    Result<std::size_t> read_at(void* buffer, std::size_t size, std::uint64_t offset) const;

  private:
    explicit DownloadFile(int fd) : fd_(fd) {}

    int fd_;
};

}  // namespace velmora::net
