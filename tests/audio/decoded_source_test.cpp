// The decoder thread, its ring, silence when starved, and seeks carried out
// off the audio thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/decoded_source.hpp"
#include "audio/file_byte_reader.hpp"
#include "audio/mixer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/signal_analysis.hpp"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using test::channel_of;
using test::rms;
using test::tone_frequency;

// A reader that gives `budget` bytes in all, then blocks every read until
// released: a download that stalls.
class StallingReader final : public ByteReader {
  public:
    StallingReader(std::unique_ptr<ByteReader> inner, std::uint64_t budget)
        : inner_(std::move(inner)), budget_(budget) {}

    Result<std::size_t> read(void* buffer, std::size_t size) override {
        std::unique_lock lock(mutex_);
        if (given_ + size > budget_) {
            released_.wait(lock, [this] { return open_; });
        }
        auto got = inner_->read(buffer, size);
        given_ += got.value_or(0);
        return got;
    }
    Result<std::uint64_t> seek(std::int64_t offset, int origin) override {
        return inner_->seek(offset, origin);
    }
    std::uint64_t tell() const override { return inner_->tell(); }
    std::optional<std::uint64_t> size() const override { return inner_->size(); }

    // Releases the reader when the test ends, passed or not, so the source's
    // decoder thread can finish.
    struct ReleaseAtEnd {
        StallingReader* reader;
        ~ReleaseAtEnd() { reader->release(); }
    };

    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

  private:
    std::unique_ptr<ByteReader> inner_;
    std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::uint64_t given_ = 0;
};

// A decoder standing in for a library call that never returns to its
// reader: once told to, a read or a seek burns processor time until the test
// lets it go. Its end shows who freed it.
class SpinningDecoder final : public Decoder {
  public:
    struct Switches {
        std::atomic<bool> spin_reads{false};
        std::atomic<bool> spin_seeks{false};
        std::atomic<bool> let_go{false};
        std::atomic<bool> destroyed{false};
    };
    explicit SpinningDecoder(std::shared_ptr<Switches> switches) : switches_(std::move(switches)) {}
    ~SpinningDecoder() override { switches_->destroyed.store(true); }
    SpinningDecoder(const SpinningDecoder&) = delete;
    SpinningDecoder& operator=(const SpinningDecoder&) = delete;

    std::uint16_t channels() const override { return 2; }
    std::uint32_t sample_rate() const override { return 44100; }
    std::optional<std::uint64_t> total_frames() const override { return std::nullopt; }
    Result<std::size_t> read(float* out, std::size_t frames) override {
        if (switches_->spin_reads.load()) {
            spin();
        }
        std::fill_n(out, frames * 2, 0.25F);
        return frames;
    }
    SeekResult seek(std::uint64_t) override {
        if (switches_->spin_seeks.load()) {
            spin();
        }
        return {};
    }

  private:
    void spin() const {
        volatile std::uint64_t turns = 0;
        while (!switches_->let_go.load(std::memory_order_relaxed)) {
            turns = turns + 1;
        }
    }
    std::shared_ptr<Switches> switches_;
};

// A decoder call that burns processor time without returning ends the
// source (a seek waiting on it fails as a decoder failure; playing stops),
// tells the owner, and the source is released without waiting for the
// thread, which is freed once the call returns.
TEST(DecoderWithoutProgressTest, EndsTheSourceAndIsAbandonedOnRelease) {
    for (const bool in_seek : {true, false}) {
        SCOPED_TRACE(in_seek ? "a seek" : "a read");
        test::LogCapture log;
        auto switches = std::make_shared<SpinningDecoder::Switches>();
        DecodedSource::Options options;
        options.no_progress = std::make_shared<std::atomic<bool>>(false);
        options.no_progress_cpu = 300ms;
        auto source =
            std::make_unique<DecodedSource>(std::make_unique<SpinningDecoder>(switches), options);
        ASSERT_TRUE(source->wait_buffered(4410, test::kEventDeadline));
        std::vector<float> out(2 * 1024);
        std::optional<SeekResult> answer;
        if (in_seek) {
            switches->spin_seeks.store(true);
            source->start_seek(0ms);
            ASSERT_TRUE(test::eventually([&] {
                source->pull(out.data(), 1024);  // as the audio thread, which keeps pulling
                answer = source->poll_seek();
                return answer.has_value();
            }));
            ASSERT_FALSE(answer->ok());
            EXPECT_EQ(answer->error().kind, SeekErrorKind::DecoderFailed);
            EXPECT_EQ(answer->error().detail, "decoder made no progress");
        } else {
            switches->spin_reads.store(true);
            ASSERT_TRUE(test::eventually([&] { return source->pull(out.data(), 1024) == 0; }));
        }
        EXPECT_TRUE(source->no_progress());
        EXPECT_TRUE(options.no_progress->load());
        EXPECT_EQ(source->pull(out.data(), 1024), 0U) << "the source stays ended";

        source.reset();  // returns although the call goes on
        EXPECT_TRUE(log.contains("audio", "Decoder thread abandoned: decoder made no progress"));
        EXPECT_FALSE(switches->destroyed.load());
        switches->let_go.store(true);
        EXPECT_TRUE(test::eventually([&] { return switches->destroyed.load(); }));
    }
}

class DecodedSourceTest : public ::testing::Test {
  protected:
    std::unique_ptr<Decoder> open(const std::string& extension, std::vector<double> tones,
                                  std::uint64_t stall_after = 0,
                                  StallingReader** stalling = nullptr) {
        test::ToneSpec tone_spec;
        tone_spec.segment_hz = std::move(tones);
        const auto path =
            test::make_tones(dir_.path(), "song" + std::to_string(count_++), tone_spec, extension);
        EXPECT_FALSE(path.empty());
        auto file = FileByteReader::open(path);
        EXPECT_TRUE(file);
        std::unique_ptr<ByteReader> reader = std::move(file.value());
        if (stall_after > 0) {
            auto slow = std::make_unique<StallingReader>(std::move(reader), stall_after);
            *stalling = slow.get();
            reader = std::move(slow);
        }
        auto decoder = open_decoder(std::move(reader));
        EXPECT_TRUE(decoder) << decoder.error();
        return std::move(decoder.value());
    }

    static std::vector<float> pull(Source& source, std::size_t frames) {
        std::vector<float> out(frames * source.channels());
        out.resize(source.pull(out.data(), frames) * source.channels());
        return out;
    }

    // Pulls silence until the seek lands, as the audio thread would.
    static SeekResult seek(Source& source, std::chrono::nanoseconds position) {
        source.start_seek(position);
        for (int i = 0; i < 2000; ++i) {
            if (auto result = source.poll_seek()) {
                return std::move(*result);
            }
            const auto silence = pull(source, 64);
            EXPECT_EQ(rms(silence), 0.0);
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "seek never landed";
        return {};
    }

    test::TempDir dir_;
    int count_ = 0;
};

TEST_F(DecodedSourceTest, PlaysTheSongThenReportsItsEnd) {
    DecodedSource source(open("flac", {440.0}));
    ASSERT_TRUE(source.wait_buffered(44100, 5s));
    const auto played = pull(source, 22050);
    EXPECT_EQ(played.size(), 44100U);
    EXPECT_NEAR(tone_frequency(channel_of(played, 2, 0), 44100), 440.0, 5.0);
    ASSERT_TRUE(source.wait_buffered(44100, 5s));
    EXPECT_EQ(pull(source, 22050).size(), 44100U);
    EXPECT_EQ(pull(source, 1000).size(), 0U);  // a 1 s song: it ended
    EXPECT_EQ(source.starved_frames(), 0U);
}

TEST_F(DecodedSourceTest, SeeksOnTheDecoderThreadAndSilencesUntilItLands) {
    DecodedSource source(open("mp3", {440.0, 1000.0, 2000.0}));
    ASSERT_TRUE(source.wait_buffered(4410, 5s));
    ASSERT_TRUE(seek(source, 2200ms).ok());
    ASSERT_TRUE(source.wait_buffered(22050, 5s));
    EXPECT_NEAR(tone_frequency(channel_of(pull(source, 22050), 2, 0), 44100), 2000.0, 10.0);
    ASSERT_TRUE(seek(source, 1100ms).ok());
    ASSERT_TRUE(source.wait_buffered(22050, 5s));
    EXPECT_NEAR(tone_frequency(channel_of(pull(source, 22050), 2, 0), 44100), 1000.0, 10.0);
}

TEST_F(DecodedSourceTest, SeekingBackAfterTheEndPlaysAgain) {
    DecodedSource source(open("ogg", {440.0}));
    ASSERT_TRUE(source.wait_buffered(44100, 5s));
    while (pull(source, 4096).size() == 4096 * 2) {
    }
    ASSERT_TRUE(seek(source, 500ms).ok());
    ASSERT_TRUE(source.wait_buffered(11025, 5s));
    const auto again = pull(source, 11025);
    EXPECT_EQ(again.size(), 22050U);
    EXPECT_NEAR(tone_frequency(channel_of(again, 2, 0), 44100), 440.0, 5.0);
}

// A stalled reader gives silence for its own source only and never holds the
// pulling thread; the other source plays without a gap.
TEST_F(DecodedSourceTest, AStarvedSourcePlaysSilenceAndLeavesAnotherUntouched) {
    StallingReader* stalling = nullptr;
    DecodedSource starved(open("wav", {440.0, 440.0}, 20000, &stalling));
    StallingReader::ReleaseAtEnd release_at_end{stalling};
    DecodedSource healthy(open("wav", {1000.0, 1000.0}));
    ASSERT_TRUE(healthy.wait_buffered(44100, 5s));

    std::vector<float> heard;
    std::vector<float> starved_out;
    for (int period = 0; period < 80; ++period) {  // 80 × 512 frames ≈ 0.93 s
        auto a = pull(starved, 512);
        auto b = pull(healthy, 512);
        ASSERT_EQ(a.size(), 1024U);
        ASSERT_EQ(b.size(), 1024U);
        starved_out.insert(starved_out.end(), a.begin(), a.end());
        heard.insert(heard.end(), b.begin(), b.end());
    }
    EXPECT_GT(starved.starved_frames(), 30000U);
    const auto tail = std::vector<float>(starved_out.end() - 20000, starved_out.end());
    EXPECT_EQ(rms(tail), 0.0);
    // The healthy source is a continuous tone: no stretch of zeros.
    EXPECT_EQ(healthy.starved_frames(), 0U);
    for (std::size_t at = 0; at + 2 * 441 <= heard.size(); at += 2 * 441) {
        const std::vector<float> slice(heard.begin() + at, heard.begin() + at + 2 * 441);
        ASSERT_GT(rms(slice), 0.3) << "gap at sample " << at;
    }

    stalling->release();
    ASSERT_TRUE(starved.wait_buffered(22050, 5s));
    EXPECT_NEAR(tone_frequency(channel_of(pull(starved, 22050), 2, 0), 44100), 440.0, 5.0);
}

// The same on one device mixer, which also converts both to 48 kHz: the mix
// carries the healthy tone throughout, and nothing of the stalled one.
TEST_F(DecodedSourceTest, AStarvedSourceOnAMixerLeavesTheOtherFreeOfGaps) {
    StallingReader* stalling = nullptr;
    auto starved = std::make_shared<DecodedSource>(open("mp3", {440.0, 440.0}, 6000, &stalling));
    StallingReader::ReleaseAtEnd release_at_end{stalling};
    auto healthy = std::make_shared<DecodedSource>(open("mp3", {1000.0, 1000.0}));
    ASSERT_TRUE(healthy->wait_buffered(44100, 5s));
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_TRUE(mixer.add(starved).ok());
    EXPECT_TRUE(mixer.add(healthy).ok());
    std::vector<float> mix;
    std::vector<float> period(2 * 480);
    for (int i = 0; i < 100; ++i) {  // 1 s in 10 ms periods
        mixer.render(period.data(), 480);
        mix.insert(mix.end(), period.begin(), period.end());
    }
    EXPECT_GT(starved->starved_frames(), 0U);
    EXPECT_EQ(healthy->starved_frames(), 0U);
    const auto left = channel_of(mix, 2, 0);
    const std::span<const float> settled(left.begin() + 4800, left.end());
    EXPECT_LT(test::longest_quiet_run(settled, 0.01F), 48U);  // no gap: a 1 kHz sine crosses zero
    EXPECT_NEAR(test::tone_amplitude(settled, 48000, 1000.0), 0.5, 0.05);
    const std::span<const float> late(left.end() - 24000, left.end());
    EXPECT_LT(test::tone_amplitude(late, 48000, 440.0), 0.01);
}

TEST_F(DecodedSourceTest, ASeekOnAStalledReaderIsAnsweredOnceTheBytesCome) {
    StallingReader* stalling = nullptr;
    // Finding 1.5 s in an MP3 means reading the frames before it.
    DecodedSource source(open("mp3", {440.0, 1000.0}, 8000, &stalling));
    StallingReader::ReleaseAtEnd release_at_end{stalling};
    source.start_seek(1500ms);
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(source.poll_seek());
        EXPECT_EQ(pull(source, 256).size(), 512U);  // silence, never blocked
        std::this_thread::sleep_for(1ms);
    }
    stalling->release();
    std::optional<SeekResult> landed;
    for (int i = 0; i < 5000 && !landed; ++i) {
        landed = source.poll_seek();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(landed && landed->ok());
    ASSERT_TRUE(source.wait_buffered(11025, 5s));
    EXPECT_NEAR(tone_frequency(channel_of(pull(source, 11025), 2, 0), 44100), 1000.0, 10.0);
}

}  // namespace
}  // namespace velmora::audio
