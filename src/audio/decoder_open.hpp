#pragma once
// Shared by the decoder files: builds a decoder over its reader and opens it.

#include <memory>

#include "audio/decoder.hpp"

namespace velmora::audio::detail {

template <class D>
Result<std::unique_ptr<Decoder>> open_as(std::unique_ptr<ByteReader> reader) {
    auto decoder = std::make_unique<D>(std::move(reader));
    if (auto opened = decoder->open(); !opened) {
        return error(opened.error());
    }
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velmora::audio::detail
