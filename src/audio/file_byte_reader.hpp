#pragma once
// A ByteReader over a local file (a downloaded song, or a file given to a
// development tool).

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/byte_reader.hpp"

namespace velmora::audio {

class FileByteReader final : public ByteReader {
  public:
    static Result<std::unique_ptr<FileByteReader>> open(const std::filesystem::path& path);
    ~FileByteReader() override;
    FileByteReader(const FileByteReader&) = delete;
    FileByteReader& operator=(const FileByteReader&) = delete;

    Result<std::size_t> read(void* buffer, std::size_t size) override;
    Result<std::uint64_t> seek(std::int64_t offset, int origin) override;
    std::uint64_t tell() const override;
    std::optional<std::uint64_t> size() const override;

  private:
    FileByteReader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    std::FILE* file_;
    std::uint64_t size_;
};

}  // namespace velmora::audio
