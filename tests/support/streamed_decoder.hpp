#pragma once
// A decoder over a progressive download of a URL, as a streamed song is
// decoded while its bytes arrive (first read after 2 KiB).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/decoder.hpp"
#include "net/progressive_download.hpp"

namespace velmora::test {

// None (and a test failure) when the download or the decoder does not open;
// `download` then watches the download, owned by the decoder.
inline std::unique_ptr<audio::Decoder> open_streamed_decoder(const std::string& url,
                                                             const net::StreamReader*& download) {
    net::HttpClient client;
    auto stream = net::open_stream(client, url);
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) {
        return nullptr;
    }
    net::DownloadSettings settings;
    settings.prefetch_bytes = 2 * 1024;
    auto reader = net::start_download(std::move(*stream), std::move(settings));
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) {
        return nullptr;
    }
    download = reader->get();
    auto decoder = audio::open_decoder(std::move(*reader));
    EXPECT_TRUE(decoder) << decoder.error();
    return decoder ? std::move(*decoder) : nullptr;
}

}  // namespace velmora::test
