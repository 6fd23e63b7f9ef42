#pragma once
// The one way decoders read a song's bytes: a local file, or an HTTP response
// that is still downloading into a temporary file.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/result.hpp"

namespace velmora {

class ByteReader {
  public:
    virtual ~ByteReader() = default;

    // Reads up to `size` bytes at the current position. Returns how many were
    // read; 0 means the end of the data. A reader over a growing download
    // blocks (on the decoder thread, never the audio thread) until the bytes
    // arrive, the download ends, or it is cancelled, which is an error.
    virtual Result<std::size_t> read(void* buffer, std::size_t size) = 0;

    // Moves the read position. `origin` follows fseek: SEEK_SET, SEEK_CUR,
    // SEEK_END. Returns the new absolute position.
    virtual Result<std::uint64_t> seek(std::int64_t offset, int origin) = 0;

    virtual std::uint64_t tell() const = 0;

    // The total length when known (a local file, or Content-Length).
    virtual std::optional<std::uint64_t> size() const = 0;

    // True while more bytes are still arriving (a download in progress).
    // Decoders then avoid looking at the end of the data when they open,
    // since reading there would wait for the whole download.
    virtual bool growing() const { return false; }
};

}  // namespace velmora
