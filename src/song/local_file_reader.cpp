/*
 * Wraps a C stream as a byte source whose position is tracked on this side. open() is the way in:
 * it hands the stream to the constructor once length and buffer are settled. read() and seek()
 * then keep position_ in step, so tell() needs no system call.
 */
#include "song/local_file_reader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velmora::song {
namespace {

std::string last_system_error() {
    return std::system_category().message(errno);
}

}  // namespace

LocalFileReader::LocalFileReader(std::unique_ptr<std::FILE, Closer> file, std::uint64_t size)
    : file_(std::move(file)), size_(size) {}

Result<std::unique_ptr<LocalFileReader>> LocalFileReader::open(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        return error(last_system_error());
    }
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0) {
        return error(last_system_error());
    }
    // setvbuf must come before the first read or seek on the stream; the fstat above works on the
    // descriptor and does not count.
    if (std::setvbuf(file.get(), nullptr, _IOFBF, kBufferSize) != 0) {
        return error("Failed to set up the read buffer");
    }
    return std::unique_ptr<LocalFileReader>(
        new LocalFileReader(std::move(file), static_cast<std::uint64_t>(info.st_size)));
}

Result<std::size_t> LocalFileReader::read(void* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, file_.get());
    // A short count without the error flag is end of file, so the last read may return less than
    // asked, or 0.
    if (got < size && std::ferror(file_.get())) {
        std::clearerr(file_.get());
        return error(last_system_error());
    }
    position_ += got;
    return got;
}

Result<std::uint64_t> LocalFileReader::seek(std::int64_t offset, int origin) {
    if (fseeko(file_.get(), static_cast<off_t>(offset), origin) != 0) {
        return error(last_system_error());
    }
    const off_t now = ftello(file_.get());
    if (now < 0) {
        return error(last_system_error());
    }
    position_ = static_cast<std::uint64_t>(now);
    return position_;
}

}  // namespace velmora::song
