// The sink, its controls, the seek handshake and the report stages, on a
// virtual device clocked by the test.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "single_source_sink/report_stages.hpp"
#include "single_source_sink/single_source_sink.hpp"
#include "support/test_sources.hpp"

namespace velmora::single_source_sink {
namespace {

using namespace std::chrono_literals;
using test::RampSource;
using test::VirtualDevice;

// The index of the first frame whose first sample is not zero, or -1.
long first_sound(const std::vector<float>& out, int channels) {
    for (std::size_t i = 0; i < out.size(); i += channels) {
        // Only the first channel is looked at; a frame that sounds on other channels alone would
        // be passed over.
        if (out[i] != 0.0F) {
            return static_cast<long>(i / channels);
        }
    }
    return -1;
}

struct Counters {
    std::vector<std::chrono::nanoseconds> milestones;
    int ended = 0;
};

// Wraps the song so that its milestones and its end are noted in counters. The callbacks keep a
// reference, so counters must live for as long as the device pulls the song.
std::unique_ptr<audio::Source> tracked(std::unique_ptr<audio::Source> song, Counters& counters) {
    return create_milestone_tracked_source(
        std::move(song),
        [&counters](std::chrono::nanoseconds position) { counters.milestones.push_back(position); },
        [&counters] { ++counters.ended; });
}

class SinkTest : public ::testing::Test {
  protected:
    explicit SinkTest(std::uint16_t channels = 2) : device_(channels) {}

    // The sink passes each new source to the virtual device, which pulls samples only inside
    // render, so no audio time passes between the calls of a test.
    SingleSourceSink make_sink(std::chrono::milliseconds timeout = SingleSourceSink::kSeekTimeout) {
        return SingleSourceSink([this](auto source) { device_.add(std::move(source)); }, timeout);
    }

    // Renders `step` frames at a time while `pending` waits for the audio
    // thread, as a device would.
    template <class T>
    T render_until(std::future<T>& pending, std::size_t step = 256) {
        // A seek blocks its caller until the audio side answers, so tests run it on another thread
        // and play the device here. Rendering stops as soon as the result is ready, which leaves
        // the position as the seek left it, give or take the last step.
        while (pending.wait_for(1ms) != std::future_status::ready) {
            device_.render(step);
        }
        return pending.get();
    }

    VirtualDevice device_;
};

TEST_F(SinkTest, ControlsApplyAtTheNextControlPeriodOfTheSourcesOwnRate) {
    for (const std::uint32_t rate : {44100U, 48000U}) {
        auto sink = make_sink();
        EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(rate, 2)).ok());
        // This single frame also opens the first control period, in which the source was still
        // paused. The change made next is therefore seen only when that period is over.
        EXPECT_EQ(first_sound(device_.render(1), 2), -1);  // a new source starts paused
        sink.controls()->set_paused(false);
        const auto out = device_.render(600);
        // Integer division: 44100 / 200 gives 220 frames and 48000 / 200 gives 240. One frame of
        // the period was rendered above, so the sound begins at index 219 or 239 of the next
        // block.
        const long period_frames = rate / 200;  // 440 samples at 44.1 kHz, 480 at 48 kHz
        EXPECT_EQ(first_sound(out, 2), period_frames - 1) << rate << " Hz";
        EXPECT_EQ(out[2 * (period_frames - 1)], 1.0F);  // the song's first frame
        // Empties the device before the next rate, so the old source does not mix into the new
        // one.
        sink.controls()->stop();
        device_.render(600);
    }
}

TEST_F(SinkTest, PauseGivesSilenceAndHoldsThePosition) {
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    sink.controls()->set_paused(false);
    device_.render(48000);
    sink.controls()->set_paused(true);
    // 240 frames are one control period at 48 kHz, or 5 ms, so the pause has taken effect by the
    // end of this block. That is also why the position may be off from 1 s by about 5 ms.
    device_.render(240);
    const auto held = sink.controls()->position();
    EXPECT_NEAR(std::chrono::duration<double>(held).count(), 1.0, 0.006);
    const auto out = device_.render(48000);
    EXPECT_EQ(first_sound(out, 2), -1);
    EXPECT_EQ(sink.controls()->position(), held);
}

TEST_F(SinkTest, StopEndsTheSourceWithoutItsEndCallback) {
    Counters counters;
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(tracked(std::make_unique<RampSource>(48000, 2), counters)).ok());
    sink.controls()->set_paused(false);
    device_.render(4800);
    EXPECT_GT(sink.controls()->position(), 0ns);
    sink.controls()->stop();
    // Two control periods, enough for the stop to be seen and the source to be removed.
    device_.render(480);
    EXPECT_EQ(device_.source_count(), 0U);
    EXPECT_EQ(sink.source_control()->sound_count->load(), 0U);
    EXPECT_EQ(sink.controls()->position(), 0ns);
    // A stop is not an end of the song, so whoever waits for the end callback is not told to move
    // on.
    EXPECT_EQ(counters.ended, 0);
}

TEST_F(SinkTest, TheEndCallbackRunsOnceInThePullOfTheLastSample) {
    Counters counters;
    auto sink = make_sink();
    EXPECT_TRUE(
        sink.play_new(tracked(std::make_unique<RampSource>(48000, 2, 1000), counters)).ok());
    sink.controls()->set_paused(false);
    std::vector<float> heard;
    // 1000 frames do not divide into blocks of 300, so the end falls inside a block; the loop runs
    // until the device has dropped the source.
    while (device_.source_count() > 0) {
        const auto out = device_.render(300);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_EQ(counters.ended, 1);
    EXPECT_EQ(sink.source_control()->sound_count->load(), 0U);
    // Nothing lost: the last frame (value 1000) was heard.
    EXPECT_NE(std::find(heard.begin(), heard.end(), 1000.0F), heard.end());
    // Rendering on after the end must not run the callback a second time.
    device_.render(300);
    EXPECT_EQ(counters.ended, 1);
}

TEST_F(SinkTest, ASongWithoutSamplesEndsOnlyOncePlayed) {
    Counters counters;
    auto sink = make_sink();
    // A song of 0 frames: its end can be found only by pulling it, which a paused source does not
    // do.
    EXPECT_TRUE(sink.play_new(tracked(std::make_unique<RampSource>(48000, 2, 0), counters)).ok());
    device_.render(4800);
    EXPECT_EQ(counters.ended, 0);  // paused: the song is not pulled
    EXPECT_EQ(device_.source_count(), 1U);
    sink.controls()->set_paused(false);
    device_.render(480);
    EXPECT_EQ(counters.ended, 1);
    EXPECT_EQ(device_.source_count(), 0U);
}

TEST_F(SinkTest, VolumeCarriesOverToTheNextSourceAndTheReplacedOneEndsQuietly) {
    auto sink = make_sink();
    EXPECT_FALSE(sink.has_source());
    Counters first;
    EXPECT_TRUE(sink.play_new(tracked(std::make_unique<RampSource>(48000, 2), first)).ok());
    EXPECT_EQ(sink.controls()->volume(), 1.0F);
    ASSERT_TRUE(sink.controls()->set_volume(0.4F).ok());
    sink.controls()->set_paused(false);
    device_.render(1000);

    Counters second;
    EXPECT_TRUE(sink.play_new(tracked(std::make_unique<RampSource>(48000, 2), second)).ok());
    EXPECT_EQ(sink.controls()->volume(), 0.4F);
    // The volume carries over but the pause state does not: each new source starts paused.
    sink.controls()->set_paused(false);
    device_.render(480);
    EXPECT_EQ(device_.source_count(), 1U);  // the first ended at its next control period
    EXPECT_EQ(first.ended, 0);
    const auto out = device_.render(10);
    EXPECT_GT(out[0], 0.0F);
    // out[0] and out[2] are the first channel of two neighbouring frames. Were the first source
    // still mixed in, the two ramps would step by 0.8 together.
    EXPECT_NEAR(out[2] - out[0], 0.4F, 1e-4);  // the ramp steps by 1, scaled by 0.4
}

TEST_F(SinkTest, ANonFiniteVolumeIsRefusedAndTheOldOneKept) {
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    ASSERT_TRUE(sink.controls()->set_volume(0.5F).ok());
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(sink.controls()->set_volume(bad).ok());
        EXPECT_EQ(sink.controls()->volume(), 0.5F);
    }
    sink.controls()->set_paused(false);
    device_.render(480);
    for (float sample : device_.render(480)) {
        // The refused values must not have reached the gain either: a NaN there would spoil every
        // sample.
        ASSERT_TRUE(std::isfinite(sample));
    }
}

TEST_F(SinkTest, TwoReplacementsInARowEndBothOlderSources) {
    auto sink = make_sink();
    RampSource never_pulled(48000, 2);
    // The counter is fetched before the source is moved into the sink and can still be read after
    // the source itself is gone.
    auto pulled = never_pulled.pulled();
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    sink.controls()->set_paused(false);
    device_.render(480);
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(std::move(never_pulled))).ok());
    // Replaces the middle source before the device has rendered anything of it, so its stop is
    // already set at its first pull.
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    device_.render(480);
    EXPECT_EQ(device_.source_count(), 1U);
    // The middle source left the device without one frame of its song being read.
    EXPECT_EQ(pulled->load(), 0U);
}

TEST_F(SinkTest, ASeekWhilePausedLandsAndStaysPaused) {
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    device_.render(480);
    auto pending = std::async(std::launch::async, [&] { return sink.try_seek(1500ms); });
    ASSERT_TRUE(render_until(pending).ok());
    // The position is exactly the target, because a paused source does not advance after the seek.
    EXPECT_EQ(sink.controls()->position(), 1500ms);
    EXPECT_EQ(first_sound(device_.render(4800), 2), -1);
    EXPECT_EQ(sink.controls()->position(), 1500ms);
    sink.controls()->set_paused(false);
    const auto out = device_.render(480);
    const long at = first_sound(out, 2);
    ASSERT_GE(at, 0);
    // 1.5 s at 48 kHz skips 72000 frames, and the ramp starts at 1, so the next frame has the
    // value 72001.
    EXPECT_EQ(out[2 * at], 1.0F + 72000.0F);  // frame 1.5 s × 48 kHz
}

TEST_F(SinkTest, ASeekWithoutAnAnswerTimesOutAsSuccessAndIsWithdrawn) {
    // A short timeout, since the second seek below waits it out in full.
    auto sink = make_sink(50ms);
    EXPECT_TRUE(sink.try_seek(1s).ok());  // no source: nothing posted
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2)).ok());
    EXPECT_TRUE(sink.try_seek(3s).ok());  // nobody pulls the source
    EXPECT_EQ(sink.controls()->position(), 0ns);
    // The unanswered request is gone; left in place, it would make the source jump to 3 s at some
    // later pull.
    EXPECT_FALSE(sink.controls()->take_seek().has_value());
}

TEST_F(SinkTest, ASeekOnAnEndedSourceAnswersAtOnceWithoutMoving) {
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(std::make_unique<RampSource>(48000, 2, 100)).ok());
    sink.controls()->set_paused(false);
    device_.render(480);
    // The song has only 100 frames, so these two blocks of 480 take it past its end.
    device_.render(480);
    ASSERT_EQ(sink.source_control()->sound_count->load(), 0U);
    const auto before = sink.controls()->position();
    // Called on this thread with nobody rendering: an answer can come at once only because the
    // sink knows that its source has ended.
    EXPECT_TRUE(sink.try_seek(1s).ok());
    EXPECT_EQ(sink.controls()->position(), before);
}

TEST_F(SinkTest, ARefusedSeekReturnsTheErrorAndThePositionSettlesBack) {
    auto sink = make_sink();
    auto ramp = std::make_unique<RampSource>(48000, 2);
    ramp->refuse_seeks = true;
    EXPECT_TRUE(sink.play_new(std::move(ramp)).ok());
    sink.controls()->set_paused(false);
    device_.render(4800);
    auto pending = std::async(std::launch::async, [&] { return sink.try_seek(30s); });
    // Frame by frame, so the waiting side reads the answer well before the
    // next control period.
    const auto result = render_until(pending, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, audio::SeekErrorKind::DecoderFailed);
    // The target is shown although the decoder refused it. The next control period writes back the
    // real position, about 0.1 s after the 4800 frames played. Steps of 256 frames would cross a
    // 240-frame period and could hide this state.
    EXPECT_EQ(sink.controls()->position(), 30s);
    device_.render(480);
    EXPECT_LT(sink.controls()->position(), 1s);
}

TEST_F(SinkTest, MilestonesFollowPlayedAudioNotTime) {
    Counters counters;
    auto sink = make_sink();
    EXPECT_TRUE(sink.play_new(tracked(std::make_unique<RampSource>(44100, 2), counters)).ok());
    ASSERT_EQ(counters.milestones.size(), 1U);  // built: one at position 0
    EXPECT_EQ(counters.milestones[0], 0ns);
    device_.render(44100 * 60);  // a paused minute
    EXPECT_EQ(counters.milestones.size(), 1U);
    sink.controls()->set_paused(false);
    // 4 * 44100 / 441 + 1 is 401 blocks of 10 ms, or 4.01 s; the extra block makes sure the mark
    // at 4 s is passed.
    for (int i = 0; i < 4 * 44100 / 441 + 1; ++i) {  // 4 s and a bit, in 10 ms periods
        device_.render(441);
    }
    ASSERT_EQ(counters.milestones.size(), 3U);
    EXPECT_EQ(counters.milestones[1], 2s);
    EXPECT_EQ(counters.milestones[2], 4s);
    // A seek does not restart the count: the next one comes 2 s of audio
    // after the previous, at the target plus what played since.
    auto pending = std::async(std::launch::async, [&] { return sink.try_seek(100s); });
    ASSERT_TRUE(render_until(pending).ok());
    while (counters.milestones.size() < 4) {
        device_.render(441);
    }
    // Slightly more than 4 s had played, so less than 2 s were left to the next mark. It is
    // reported as the target plus that rest, between 100 s and 102 s.
    EXPECT_GT(counters.milestones[3], 100s);
    EXPECT_LT(counters.milestones[3], 102s);
}

TEST_F(SinkTest, DroppingTheSinkStopsItsSource) {
    Counters counters;
    {
        auto sink = make_sink();
        EXPECT_TRUE(
            sink.play_new(tracked(std::make_unique<RampSource>(48000, 2, 100000), counters)).ok());
        sink.controls()->set_paused(false);
        device_.render(480);
    }
    // Destroying the sink leaves the source in the device; it is removed during this render. With
    // 100000 frames the song is far from its own end, so the sink must be the cause.
    device_.render(480);
    EXPECT_EQ(device_.source_count(), 0U);
    EXPECT_EQ(counters.ended, 0);
}

TEST(ChannelVolumeSource, RoutesTheMonoMixAndRefreshesEvery50ms) {
    int refreshes = 0;
    float gain = 1.0F;
    // One gain for each output channel: the first two are silent, the last two play the mono mix.
    // The callback may change the gains in place and here sets only the last one.
    auto source =
        create_channel_volume_source(std::make_unique<RampSource>(44100, 2),
                                     {0.0F, 0.0F, 1.0F, 1.0F}, [&](std::span<float> volumes) {
                                         ++refreshes;
                                         volumes[3] = gain;
                                     });
    ASSERT_EQ(source->channels(), 4);
    // 2205 frames are exactly 50 ms at 44.1 kHz, so the next refresh is due with the first frame
    // after this block.
    std::vector<float> out(4 * 2205);
    ASSERT_EQ(source->pull(out.data(), 2205), 2205U);  // 50 ms: one refresh, on the first pull
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(out[0], 0.0F);
    EXPECT_EQ(out[2], 1.0F);
    gain = 0.5F;
    ASSERT_EQ(source->pull(out.data(), 1), 1U);
    EXPECT_EQ(refreshes, 2);
    // The new gain is picked up by the second refresh and applies to that same frame, number 2206
    // of the ramp: 0.5 * 2206 = 1103.
    EXPECT_EQ(out[3], 0.5F * 2206.0F);
}

TEST(ChannelVolumeSource, WithoutOutputChannelsPlaysThroughThePlainChain) {
    // An empty gain list skips the mono mix, and the song keeps its own two channels.
    auto source = create_channel_volume_source(std::make_unique<RampSource>(44100, 2), {},
                                               [](std::span<float>) {});
    EXPECT_EQ(source->channels(), 2);
    std::vector<float> out(2 * 10);
    EXPECT_EQ(source->pull(out.data(), 10), 10U);
    // Index 18 is the first channel of the tenth frame (18 / 2 = 9, counted from 0), whose ramp
    // value is 10.
    EXPECT_EQ(out[18], 10.0F);
}

}  // namespace
}  // namespace velmora::single_source_sink
