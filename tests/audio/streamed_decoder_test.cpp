// Decoding songs while they download from the HTTP test server: a throttled
// stream must give its first frames long before its last byte arrives, and
// seeks on a growing stream wait only for the bytes they need.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoder.hpp"
#include "net/progressive_download.hpp"
#include "support/audio_fixtures.hpp"
#include "support/http_test_server.hpp"
#include "support/signal_analysis.hpp"
#include "support/streamed_decoder.hpp"
#include "support/tone_file.hpp"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ServeOptions;
using testing::ToneFormat;

constexpr int kRate = 44100;

struct FormatCase {
    ToneFormat format;
    const char* name;
};

const FormatCase kFormats[] = {
    {ToneFormat::Mp3, "mp3"},
    {ToneFormat::Ogg, "ogg"},
    {ToneFormat::Flac, "flac"},
    {ToneFormat::Wav, "wav"},
};

class StreamedDecoder : public ::testing::TestWithParam<FormatCase> {
  protected:
    // Serves a song made of 2 s tone segments, sent at `speed` times its
    // playing speed, and returns its bytes.
    // `trailer` goes after the song's own bytes.
    std::string serve(const std::vector<double>& tones, double speed, bool chunked = false,
                      const std::string& trailer = {}) {
        std::vector<testing::ToneSegment> segments;
        for (const double hz : tones) {
            segments.push_back({hz, 2.0});
        }
        const auto path = dir_.path() / (std::string("song.") + GetParam().name);
        testing::make_tone_file(path, GetParam().format, segments, kRate);
        auto bytes = testing::read_file(path) + trailer;
        ServeOptions options;
        options.chunked = chunked;
        options.throttle_bytes_per_second = static_cast<std::size_t>(
            speed * static_cast<double>(bytes.size()) / (2.0 * static_cast<double>(tones.size())));
        server_.serve("/song", bytes, options);
        return bytes;
    }

    std::unique_ptr<Decoder> open() {
        return test::open_streamed_decoder(server_.url("/song?sig=1"), reader_);
    }

    std::vector<float> decode(Decoder& decoder, std::size_t frames) {
        std::vector<float> out(frames * decoder.channels());
        std::size_t done = 0;
        while (done < frames) {
            auto got = decoder.read(out.data() + done * decoder.channels(), frames - done);
            EXPECT_TRUE(got) << got.error();
            if (!got || *got == 0) {
                break;
            }
            done += *got;
        }
        out.resize(done * decoder.channels());
        return out;
    }

    double frequency_of(Decoder& decoder, std::size_t frames) {
        const auto samples = decode(decoder, frames);
        return test::tone_frequency(test::channel_of(samples, decoder.channels(), 0), kRate);
    }

    std::uint64_t bytes_sent() const { return server_.requests().front().body_bytes_sent; }

    bool download_complete() const {
        for (int i = 0; i < 2000 && reader_->growing(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return !reader_->growing();
    }

    bool is_ogg() const { return GetParam().format == ToneFormat::Ogg; }

    test::TempDir dir_;
    HttpTestServer server_;
    const net::StreamReader* reader_ = nullptr;  // owned by the decoder
};

TEST_P(StreamedDecoder, FirstFramesDecodeLongBeforeTheDownloadEnds) {
    // 8 s of audio arriving at three times its playing speed.
    const auto bytes = serve({440, 880, 1320, 1760}, 3.0);
    auto decoder = open();
    ASSERT_NE(decoder, nullptr);
    EXPECT_NEAR(frequency_of(*decoder, 4410), 440.0, 5.0);
    EXPECT_LT(bytes_sent(), bytes.size() / 2);
    EXPECT_FALSE(server_.requests().front().finished);
    // The length is known while the download runs (MP3: its Info frame),
    // except for Ogg, whose length sits in its last page.
    if (!is_ogg()) {
        ASSERT_TRUE(decoder->total_frames().has_value());
        EXPECT_NEAR(static_cast<double>(*decoder->total_frames()), 8.0 * kRate, 2.0);
    }

    // The rest decodes as it arrives, to the song's exact end.
    const auto rest = decode(*decoder, 10 * kRate);
    const auto frames = 4410 + rest.size() / decoder->channels();
    EXPECT_NEAR(static_cast<double>(frames), 8.0 * kRate, 2.0);
    const std::vector<float> last(rest.end() - 2 * 22050, rest.end() - 2 * 4410);
    EXPECT_NEAR(test::tone_frequency(test::channel_of(last, 2, 0), kRate), 1760.0, 8.0);
}

TEST_P(StreamedDecoder, SeeksWaitOnlyForTheBytesTheyNeed) {
    // 12 s at four times its playing speed: the forward seek to 5 s lands
    // while the download is still on its way; the one back needs no wait.
    const auto bytes = serve({440, 880, 1320, 1760, 2200, 2640}, 4.0);
    auto decoder = open();
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(decoder->seek(5 * kRate).ok());
    EXPECT_NEAR(frequency_of(*decoder, 22050), 1320.0, 8.0);
    EXPECT_LT(bytes_sent(), bytes.size() * 3 / 4);
    ASSERT_TRUE(decoder->seek(kRate * 3 / 2).ok());
    EXPECT_NEAR(frequency_of(*decoder, 8820), 440.0, 5.0);
    // Landing exactly: from 5.9 s the tone changes 0.1 s (4410 frames) in.
    ASSERT_TRUE(decoder->seek(kRate * 59 / 10).ok());
    const auto around = decode(*decoder, 8820);
    const std::vector<float> before(around.begin(), around.begin() + 2 * 3900);
    const std::vector<float> after(around.begin() + 2 * 4900, around.end());
    EXPECT_NEAR(test::tone_frequency(test::channel_of(before, 2, 0), kRate), 1320.0, 12.0);
    EXPECT_NEAR(test::tone_frequency(test::channel_of(after, 2, 0), kRate), 1760.0, 16.0);

    // Once the download is complete, seeks jump and the length is exact.
    ASSERT_TRUE(download_complete());
    ASSERT_TRUE(decoder->seek(kRate * 21 / 2).ok());
    EXPECT_NEAR(frequency_of(*decoder, 22050), 2640.0, 20.0);
    ASSERT_TRUE(decoder->seek(kRate / 2).ok());
    EXPECT_NEAR(frequency_of(*decoder, 22050), 440.0, 5.0);
    ASSERT_TRUE(decoder->total_frames().has_value());
    EXPECT_NEAR(static_cast<double>(*decoder->total_frames()), 12.0 * kRate, 2.0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, StreamedDecoder, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Without Content-Length the compressed formats still stream and seek.
class ChunkedStreamedDecoder : public StreamedDecoder {};

TEST_P(ChunkedStreamedDecoder, PlaysAndSeeksWithoutALength) {
    const auto bytes = serve({440, 880, 1320, 1760}, 3.0, true);
    auto decoder = open();
    ASSERT_NE(decoder, nullptr);
    EXPECT_NEAR(frequency_of(*decoder, 4410), 440.0, 5.0);
    EXPECT_LT(bytes_sent(), bytes.size() / 2);
    ASSERT_TRUE(decoder->seek(5 * kRate).ok());
    EXPECT_NEAR(frequency_of(*decoder, 22050), 1320.0, 8.0);
}

INSTANTIATE_TEST_SUITE_P(CompressedFormats, ChunkedStreamedDecoder,
                         ::testing::Values(kFormats[0], kFormats[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// An ID3v1 tag is the last 128 bytes of an MP3: a stream does not wait for
// it, and it is not played as audio when it arrives.
class TaggedMp3Stream : public StreamedDecoder {};

TEST_P(TaggedMp3Stream, EndsCleanlyAtTheTag) {
    std::string tag = "TAG" + std::string("Morning Set");
    tag.resize(128, '\0');
    const auto bytes = serve({440, 880}, 2.0, false, tag);
    auto decoder = open();
    ASSERT_NE(decoder, nullptr);
    EXPECT_NEAR(frequency_of(*decoder, 4410), 440.0, 5.0);
    EXPECT_LT(bytes_sent(), bytes.size() / 2);
    const auto rest = decode(*decoder, 10 * kRate);
    EXPECT_NEAR(static_cast<double>(4410 + rest.size() / 2), 4.0 * kRate, 2.0);
    const std::vector<float> last(rest.end() - 2 * 4410, rest.end());
    EXPECT_LT(*std::max_element(last.begin(), last.end()), 0.55F);  // no burst of noise
    EXPECT_NEAR(test::tone_frequency(test::channel_of(last, 2, 0), kRate), 880.0, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Mp3, TaggedMp3Stream, ::testing::Values(kFormats[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::audio
