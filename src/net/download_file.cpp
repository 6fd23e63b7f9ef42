/*
 * Owns the descriptor of a temporary file and does positioned I/O on it. create() hands the
 * descriptor to the object, a move passes it on, and the destructor closes it. Since pread and
 * pwrite leave the shared file position alone, a writer and a reader need no common lock here.
 */
#include "net/download_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "fileio/temp_file.hpp"

namespace velmora::net {
namespace {

std::string system_error_text(int code) {
    return std::system_category().message(code);
}

}  // namespace

Result<DownloadFile> DownloadFile::create() {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return error("Failed to create temporary file: " + ec.message());
    }
    auto fd = fileio::create_unnamed(dir);
    if (!fd) {
        return error("Failed to create temporary file: " + system_error_text(fd.error().code));
    }
    return DownloadFile(*fd);
}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
DownloadFile::DownloadFile(DownloadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string DownloadFile::write_failure_text(int code) {
    return "Failed to write to the temporary file: " + system_error_text(code);
}

Result<void, int> DownloadFile::write_at(std::string_view bytes, std::uint64_t offset) const {
    // A write may be partial. If 4096 of 16384 bytes at offset 1000 are written, the next round
    // writes 12288 at 5096.
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero result does not set errno, so EIO stands in for it; otherwise the loop could spin
        // without progress.
        if (written <= 0) {
            return unexpected(written < 0 ? errno : EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

Result<std::size_t> DownloadFile::read_at(void* buffer, std::size_t size,
                                          std::uint64_t offset) const {
    ssize_t got = 0;
    do {
        got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return error("Failed to read the downloaded data: " + system_error_text(errno));
    }
    return static_cast<std::size_t>(got);
}

}  // namespace velmora::net
