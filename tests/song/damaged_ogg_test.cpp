// A damaged Ogg Vorbis song, streamed and sought. Its fixture (made by
// tests/fixtures/make_damaged_ogg.py from a 3 s tone of 440 Hz) has an empty
// page right after its headers that claims granule position -2. For a target
// before its first real granule position (1.85 s), libvorbisfile's page
// search (ov_pcm_seek) settles on that page and then reads a packet it never
// set: whatever an earlier call left on the stack there decides, and -1 makes
// it loop for ever without reading or returning.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "audio/decoded_source.hpp"
#include "audio/decoder.hpp"
#include "multi_channel_player/player_harness.hpp"
#include "song/local_file_reader.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/streamed_decoder.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ServeOptions;
using Type = multi_channel_player::MultiChannelPlayerEventType;

const std::filesystem::path kFixture =
    std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/fixtures/damaged_empty_granule_page.ogg";
constexpr std::uint32_t kRate = 44100;
// Past the song's first real granule position: the page search lands well.
constexpr std::uint64_t kPastTheDamage = 2 * kRate;

// Sets the stack below the caller's frame to 0xFF bytes, so that a variable
// a callee never sets reads as -1.
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread"))) void fill_stack_below() {
    auto* top = static_cast<volatile unsigned char*>(__builtin_frame_address(0));
    for (std::ptrdiff_t i = 64; i <= 64 * 1024; ++i) {
        top[-i] = 0xFF;
    }
}

// Ogg Vorbis straight through libvorbisfile, filling the stack below it
// right before each seek: what the library reads there without setting it is
// then -1, as an earlier call on the thread may have left it.
class FilledStackSeeks final : public audio::Decoder {
  public:
    FilledStackSeeks() : opened_(ov_fopen(kFixture.c_str(), &file_) == 0) {}
    ~FilledStackSeeks() override {
        if (opened_) {
            ov_clear(&file_);
        }
    }
    FilledStackSeeks(const FilledStackSeeks&) = delete;
    FilledStackSeeks& operator=(const FilledStackSeeks&) = delete;

    bool opened() const { return opened_; }
    std::uint16_t channels() const override { return 2; }
    std::uint32_t sample_rate() const override { return kRate; }
    std::optional<std::uint64_t> total_frames() const override { return std::nullopt; }
    Result<std::size_t> read(float* out, std::size_t frames) override {
        float** planes = nullptr;
        int section = 0;
        const long got = ov_read_float(&file_, &planes, static_cast<int>(frames), &section);
        if (got < 0) {
            return error("read failed");
        }
        for (long i = 0; i < got; ++i) {
            *out++ = planes[0][i];
            *out++ = planes[1][i];
        }
        return static_cast<std::size_t>(got);
    }
    audio::SeekResult seek(std::uint64_t frame) override {
        fill_stack_below();
        if (ov_pcm_seek(&file_, static_cast<ogg_int64_t>(frame)) != 0) {
            return unexpected(audio::SeekError{audio::SeekErrorKind::DecoderFailed, "failed"});
        }
        return {};
    }

  private:
    OggVorbis_File file_{};
    bool opened_;
};

std::vector<float> read_frames(audio::Decoder& decoder, std::size_t frames) {
    std::vector<float> out(frames * decoder.channels());
    std::size_t done = 0;
    while (done < frames) {
        auto got = decoder.read(out.data() + done * decoder.channels(), frames - done);
        if (!got || *got == 0) {
            ADD_FAILURE() << (got ? "the song ended early" : got.error());
            break;
        }
        done += *got;
    }
    return out;
}

class DamagedOggTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kFixture)) << kFixture;
        // The library's seek calls are bound before a test fills the stack
        // (binding them on the first call would write over what it filled).
        auto decoder = open_local();
        ASSERT_TRUE(decoder);
        ASSERT_TRUE(decoder->seek(kPastTheDamage).ok());
    }

    std::unique_ptr<audio::Decoder> open_local() {
        auto reader = song::LocalFileReader::open(kFixture);
        EXPECT_TRUE(reader) << reader.error();
        if (!reader) {
            return nullptr;
        }
        auto decoder = audio::open_decoder(std::move(*reader));
        EXPECT_TRUE(decoder) << decoder.error();
        return decoder ? std::move(*decoder) : nullptr;
    }

    // Opens the fixture as it downloads from the test server, sent in about
    // `send_time`; `stream_` watches the download.
    std::unique_ptr<audio::Decoder> open_streamed(std::chrono::milliseconds send_time) {
        const auto bytes = testing::read_file(kFixture);
        ServeOptions options;
        options.throttle_bytes_per_second = static_cast<std::size_t>(
            static_cast<double>(bytes.size()) * 1000.0 / static_cast<double>(send_time.count()));
        server_.serve("/song", bytes, options);
        return test::open_streamed_decoder(server_.url("/song?sig=1"), stream_);
    }

    bool downloaded() const {
        return test::eventually([&] { return stream_->finished(); }, test::kEventDeadline);
    }

    HttpTestServer server_;
    const net::StreamReader* stream_ = nullptr;  // owned by the decoder
};

// The seek to the start returns, on the downloaded file and on the stream
// whose download completed after it began to play, and the song plays again
// from its first frame. (The decoder finds the start without the page search;
// under valgrind, this test shows no read of an unset value.)
TEST_F(DamagedOggTest, SeekToTheStartReturnsAndPlaysFromTheFirstFrame) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "downloaded");
        std::shared_ptr<audio::Decoder> decoder = streamed ? open_streamed(4s) : open_local();
        ASSERT_TRUE(decoder);
        if (streamed) {
            ASSERT_FALSE(stream_->finished()) << "the decoder must open while the song arrives";
        }
        const auto first = read_frames(*decoder, 8192);
        if (streamed) {
            ASSERT_TRUE(downloaded());
        }

        // On a thread of its own: a seek that never returns is left there
        // with the decoder it uses.
        std::promise<audio::SeekResult> promise;
        auto answer = promise.get_future();
        std::thread([decoder, promise = std::move(promise)]() mutable {
            promise.set_value(decoder->seek(0));
        }).detach();
        ASSERT_EQ(answer.wait_for(test::kEventDeadline), std::future_status::ready)
            << "the seek to the start never returned";
        const auto sought = answer.get();
        ASSERT_TRUE(sought.ok()) << to_debug_string(sought.error());
        EXPECT_EQ(read_frames(*decoder, 8192), first);
    }
}

// The library's loop itself: a seek into the song's first 1.85 s on a stack
// holding -1 never returns. The decoded source finds no progress, fails the
// seek, ends, and leaves the thread when released.
TEST_F(DamagedOggTest, ALoopInTheLibrarySeekEndsTheSourceAndItsThreadIsLeft) {
    test::LogCapture log;
    auto decoder = std::make_unique<FilledStackSeeks>();
    ASSERT_TRUE(decoder->opened());
    audio::DecodedSource::Options options;
    options.no_progress = std::make_shared<std::atomic<bool>>(false);
    options.no_progress_cpu = 500ms;
    auto source = std::make_unique<audio::DecodedSource>(std::move(decoder), options);
    ASSERT_TRUE(source->wait_buffered(4410, test::kEventDeadline));

    source->start_seek(500ms);
    std::vector<float> out(2 * 1024);
    std::optional<audio::SeekResult> answer;
    ASSERT_TRUE(test::eventually(
        [&] {
            source->pull(out.data(), 1024);  // as the audio thread, which keeps pulling
            answer = source->poll_seek();
            return answer.has_value();
        },
        test::kEventDeadline));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, audio::SeekErrorKind::DecoderFailed);
    EXPECT_EQ(answer->error().detail, "decoder made no progress");
    EXPECT_TRUE(options.no_progress->load());
    EXPECT_EQ(source->pull(out.data(), 1024), 0U) << "the source stays ended";

    source.reset();  // returns although the library's loop goes on
    EXPECT_TRUE(log.contains("audio", "Decoder thread abandoned: decoder made no progress"));
}

// The case through a zone: streamed over HTTP, its download done while
// it plays, then sought to 0 ms. The zone lands, plays the tone again, reports
// no failure, and is released at once.
TEST_F(DamagedOggTest, AZoneSeekingTheStreamedSongToItsStartPlaysItAgain) {
    using namespace multi_channel_player::test;
    Runtime rt;
    DeviceThread device;
    Events events;
    DataDir data;
    const auto bytes = testing::read_file(kFixture);
    ServeOptions options;
    options.throttle_bytes_per_second = bytes.size() / 2;  // sent in 2 s of its 3 s
    server_.serve("/zone-song", bytes, options);
    auto player = std::make_unique<multi_channel_player::MultiChannelPlayer>(
        "zone-1", "dev-1", false, data.path(), std::make_shared<net::HttpClient>(),
        multi_channel_player::PlayerOptions{});
    player->set_event_tx(events.sender());
    player->init(device.mixer(), device.channels(), {});

    // A long declared length keeps the first read from waiting for the whole
    // download, so the song begins to play as a stream.
    ASSERT_TRUE(
        rt.run(player->load_song("song", server_.url("/zone-song?sig=1"), 30s, 0, true)).ok());
    ASSERT_TRUE(events.wait_for(Type::Playing));
    ASSERT_TRUE(test::eventually(
        [&] {
            return *player->current_song()->song.download_status() ==
                   song::SongDownloadStatus::Downloaded;
        },
        test::kEventDeadline));
    events.drain();

    ASSERT_TRUE(rt.run(player->seek(0)).ok());
    ASSERT_TRUE(events.wait_for(Type::Seeked));
    for (const auto& event : events.skipped) {
        EXPECT_NE(event.event_type, Type::LoadFailed);
    }
    const auto heard = device.record(400ms);
    EXPECT_EQ(dominant_tone(heard, device.channels(), 0, device.rate(), {220, 440, 880}), 440);
    EXPECT_GT(test::rms(heard), 0.05);
    for (const auto& event : events.drain()) {
        EXPECT_NE(event.event_type, Type::LoadFailed);
    }
    player.reset();
}

}  // namespace
}  // namespace velmora
