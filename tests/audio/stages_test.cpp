// The stages' counting and sample arithmetic, pulled directly.

#include <gtest/gtest.h>

#include <vector>

#include "audio/stages.hpp"
#include "support/test_sources.hpp"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using test::RampSource;

// period_samples() cuts the period down to whole frames first and multiplies by the channel count
// afterwards. 5 ms at 44100 Hz is 220.5 frames, so 220 frames of 2 channels give 440 samples;
// rounding samples instead would give 441 and end the period in the middle of a frame.
TEST(PeriodSamples, CountsWholeFramesOfTheWrappedSource) {
    const struct {
        std::chrono::milliseconds period;
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t samples;
    } cases[] = {
        {5ms, 44100, 2, 440},       {5ms, 48000, 2, 480},      {50ms, 44100, 4, 8820},
        {2000ms, 44100, 2, 176400}, {2000ms, 48000, 1, 96000}, {2000ms, 44100, 4, 352800},
        {5ms, 100, 1, 1},  // less than a frame: at least one sample
    };
    for (const auto& c : cases) {
        EXPECT_EQ(period_samples(c.period, c.rate, c.channels), c.samples)
            << c.period.count() << " ms at " << c.rate << " Hz, " << c.channels << " channels";
    }
}

// The seven pulls add up to 1920 frames. At 48000 Hz a period is 240 frames, so calls come at 0,
// 240 and on to 1680; at 44100 Hz it is 220 frames, giving 0 to 1760. The 1000-frame pull crosses
// several boundaries and has to be split there for the recorded counts to match.
TEST(PeriodicAccess, CallsOnTheFirstPullThenEveryPeriodWhateverThePullSizes) {
    for (const std::uint32_t rate : {44100U, 48000U}) {
        std::vector<std::uint64_t> calls;  // frames pulled before each call
        auto stage = periodic_access(RampSource(rate, 2), 5ms, [&](RampSource& inner) {
            calls.push_back(inner.pulled()->load());
        });
        std::vector<float> out(2 * 1000);
        std::size_t total = 0;
        for (std::size_t size : {1, 7, 300, 1000, 13, 500, 99}) {
            ASSERT_EQ(stage.pull(out.data(), size), size);
            total += size;
        }
        const std::uint64_t period_frames = rate / 200;
        EXPECT_EQ(stage.period(), 2 * period_frames);
        std::vector<std::uint64_t> expected;
        // A call due exactly at the total belongs to the next pull: 1920 is 8 times 240, yet no
        // call is expected there.
        for (std::uint64_t at = 0; at < total; at += period_frames) {
            expected.push_back(at);
        }
        EXPECT_EQ(calls, expected) << rate << " Hz";
    }
}

TEST(ChannelVolume, SpreadsTheMonoMixOverTheOutputChannels) {
    struct Stereo final : Source {
        std::uint16_t channels() const override { return 2; }
        std::uint32_t sample_rate() const override { return 48000; }
        std::size_t pull(float* out, std::size_t frames) override {
            for (std::size_t i = 0; i < frames; ++i) {
                out[2 * i] = 0.2F;
                out[2 * i + 1] = 0.6F;
            }
            return frames;
        }
    };
    // An output sample is the frame's mean, (0.2 + 0.6) / 2 = 0.4, times that channel's volume.
    // The length of the volume list sets the number of output channels.
    ChannelVolume<Stereo> stage(Stereo{}, {0.0F, 1.0F, 0.5F, 0.0F});
    EXPECT_EQ(stage.channels(), 4);
    std::vector<float> out(4 * 3);
    ASSERT_EQ(stage.pull(out.data(), 3), 3U);
    EXPECT_FLOAT_EQ(out[8], 0.0F);
    EXPECT_FLOAT_EQ(out[9], 0.4F);
    EXPECT_FLOAT_EQ(out[10], 0.2F);
    EXPECT_FLOAT_EQ(out[11], 0.0F);
    stage.set_volume(3, 2.0F);
    ASSERT_EQ(stage.pull(out.data(), 1), 1U);
    EXPECT_FLOAT_EQ(out[3], 0.8F);
}

TEST(TrackPosition, CountsHandedOutSamplesAndRestartsAtALandedSeek) {
    TrackPosition<RampSource> tracker(RampSource(48000, 2));
    std::vector<float> out(2 * 24000);
    tracker.pull(out.data(), 24000);
    EXPECT_EQ(tracker.position(), 500ms);
    tracker.start_seek(10s);
    tracker.pull(out.data(), 100);  // while a seek runs nothing is counted
    EXPECT_EQ(tracker.position(), 500ms);
    // The position moves to the target when the poll reports the landing; the 100 frames pulled in
    // between are not added to it.
    ASSERT_TRUE(tracker.poll_seek()->ok());
    EXPECT_EQ(tracker.position(), 10s);
    tracker.pull(out.data(), 4800);
    EXPECT_EQ(tracker.position(), 10100ms);

    // A refused seek leaves the count as it was: 10 s plus 4800 frames at 48000 Hz, which is 100
    // ms.
    tracker.inner().refuse_seeks = true;
    tracker.start_seek(1s);
    EXPECT_FALSE(tracker.poll_seek()->ok());
    EXPECT_EQ(tracker.position(), 10100ms);
}

TEST(PauseStopAmplify, BehaveAsTheSinkNeeds) {
    RampSource ramp(48000, 1);
    // Taken before the ramp is moved into the stages; the counter is shared with the moved source,
    // so it still shows what reaches it.
    auto pulled = ramp.pulled();
    Stoppable<Amplify<Pausable<RampSource>>> stages(
        Amplify<Pausable<RampSource>>(Pausable<RampSource>(std::move(ramp)), 0.5F));
    std::vector<float> out(4);
    ASSERT_EQ(stages.pull(out.data(), 4), 4U);
    EXPECT_EQ(out, (std::vector<float>{0.5F, 1.0F, 1.5F, 2.0F}));

    stages.inner().inner().set_paused(true);
    ASSERT_EQ(stages.pull(out.data(), 4), 4U);
    EXPECT_EQ(out, (std::vector<float>(4, 0.0F)));
    EXPECT_EQ(pulled->load(), 4U);  // paused: the song is not pulled

    stages.stop();
    EXPECT_EQ(stages.pull(out.data(), 4), 0U);
    EXPECT_EQ(pulled->load(), 4U);
}

TEST(DoneCounter, CountsTheEndOnce) {
    auto counter = std::make_shared<std::atomic<std::size_t>>(1);
    // The source ends after 10 frames, so the second pull comes up short and lowers the count. The
    // third must leave it alone: the counter is unsigned, and another decrement would wrap it from
    // 0 to its largest value.
    DoneCounter<RampSource> stage(RampSource(48000, 1, 10), counter);
    std::vector<float> out(8);
    EXPECT_EQ(stage.pull(out.data(), 8), 8U);
    EXPECT_EQ(counter->load(), 1U);
    EXPECT_EQ(stage.pull(out.data(), 8), 2U);
    EXPECT_EQ(counter->load(), 0U);
    EXPECT_EQ(stage.pull(out.data(), 8), 0U);
    EXPECT_EQ(counter->load(), 0U);
}

}  // namespace
}  // namespace velmora::audio
