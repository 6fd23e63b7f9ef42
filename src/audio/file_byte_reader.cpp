/*
 * Serves reads and seeks from one C stdio stream, opened by the factory and closed by the
 * destructor. Both move the same file position, so a read continues where the last call left it.
 * The size is taken once at opening and isn't refreshed.
 */
#include "audio/file_byte_reader.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::audio {

Result<std::unique_ptr<FileByteReader>> FileByteReader::open(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return error("Failed to open file: " + std::string(std::strerror(errno)));
    }
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    // On failure file_size returns the largest uintmax_t, so the error code decides, and 0 is
    // stored instead.
    return std::unique_ptr<FileByteReader>(new FileByteReader(file, code ? 0 : size));
}

FileByteReader::~FileByteReader() {
    std::fclose(file_);
}

Result<std::size_t> FileByteReader::read(void* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, file_);
    // A short count without the error flag is just the end of the file.
    if (got < size && std::ferror(file_) != 0) {
        return error("Failed to read file: " + std::string(std::strerror(errno)));
    }
    return got;
}

Result<std::uint64_t> FileByteReader::seek(std::int64_t offset, int origin) {
    if (fseeko(file_, static_cast<off_t>(offset), origin) != 0) {
        return error("Failed to seek in file: " + std::string(std::strerror(errno)));
    }
    return tell();
}

std::uint64_t FileByteReader::tell() const {
    const off_t at = ftello(file_);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

std::optional<std::uint64_t> FileByteReader::size() const {
    return size_;
}

}  // namespace velmora::audio
