#pragma once
// A downloaded song file read through the decoders' byte interface, with an
// 8 KiB buffer.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/byte_reader.hpp"

namespace velmora::song {

class LocalFileReader final : public ByteReader {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    // Opens `path` and reads its length; the error is the system's text.
    static Result<std::unique_ptr<LocalFileReader>> open(const std::filesystem::path& path);

    Result<std::size_t> read(void* buffer, std::size_t size) override;
    Result<std::uint64_t> seek(std::int64_t offset, int origin) override;
    std::uint64_t tell() const override { return position_; }
    std::optional<std::uint64_t> size() const override { return size_; }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    LocalFileReader(std::unique_ptr<std::FILE, Closer> file, std::uint64_t size);

    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

}  // namespace velmora::song
