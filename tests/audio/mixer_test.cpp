/*
 * Checks the mixer from both of its sides: sources go in through add(), and the tests call
 * render() themselves, as an audio device would, and inspect the samples. Constant-level sources
 * make each expected sample a small sum, while tones show whether rate conversion keeps pitch,
 * level and length. A source that has run out leaves the mixer during a render, so many tests
 * watch source_count() fall. Some run render() on a thread of its own, to check where ended
 * sources are freed and that adding while rendering loses nothing.
 */
#include "audio/mixer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/signal_analysis.hpp"
#include "support/tone_source.hpp"

namespace velmora::audio {
namespace {

// Channel c always carries (c + 1) × step; `frames` frames long, or endless.
class LevelSource : public Source {
  public:
    LevelSource(std::uint16_t channels, float step, std::size_t frames = SIZE_MAX,
                std::uint32_t rate = 48000)
        : channels_(channels), step_(step), left_(frames), rate_(rate) {}
    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    // Returning fewer frames than asked is how a source ends, and the rest of the buffer stays
    // untouched. With 700 frames, two pulls of 512 give 512 and then 188. An endless source counts
    // down from SIZE_MAX, which no test comes near to using up.
    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t n = std::min(frames, left_);
        for (std::size_t f = 0; f < n; ++f) {
            for (std::uint16_t c = 0; c < channels_; ++c) {
                out[f * channels_ + c] = static_cast<float>(c + 1) * step_;
            }
        }
        left_ -= n;
        return n;
    }

  private:
    std::uint16_t channels_;
    float step_;
    std::size_t left_;
    std::uint32_t rate_;
};

// The buffer starts at -1 so that a sample the mixer fails to write shows up; zeros would pass for
// silence.
std::vector<float> render(Mixer& mixer, std::size_t frames) {
    std::vector<float> out(frames * mixer.config().channels, -1.0F);
    mixer.render(out.data(), frames);
    return out;
}

struct ConversionCase {
    std::uint16_t source_channels;
    std::uint16_t device_channels;
    std::vector<float> expected_frame;
};

class ChannelConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ChannelConversion, PlacesSourceChannelsOnTheDevice) {
    const auto& param = GetParam();
    Mixer mixer(OutputConfig{48000, param.device_channels});
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(param.source_channels, 0.1F)).ok());
    const auto out = render(mixer, 8);
    for (std::size_t f = 0; f < 8; ++f) {
        for (std::size_t c = 0; c < param.device_channels; ++c) {
            EXPECT_NEAR(out[f * param.device_channels + c], param.expected_frame[c], 1e-6)
                << "frame " << f << " channel " << c;
        }
    }
}

// Folding averages the source channels that land on the same device channel. Four onto two:
// channels 0 and 2 give (0.1 + 0.3) / 2 = 0.2, channels 1 and 3 give (0.2 + 0.4) / 2 = 0.3. Three
// onto two: channel 1 has no partner and keeps its 0.2.
INSTANTIATE_TEST_SUITE_P(
    Mixer, ChannelConversion,
    ::testing::Values(ConversionCase{2, 2, {0.1F, 0.2F}}, ConversionCase{1, 1, {0.1F}},
                      // A mono song plays on the first two channels only.
                      ConversionCase{1, 4, {0.1F, 0.1F, 0.0F, 0.0F}},
                      ConversionCase{1, 2, {0.1F, 0.1F}},
                      // Stereo on a quad device: first two channels, the rest silent.
                      ConversionCase{2, 4, {0.1F, 0.2F, 0.0F, 0.0F}},
                      ConversionCase{3, 6, {0.1F, 0.2F, 0.3F, 0.0F, 0.0F, 0.0F}},
                      // More channels than the device: folded and averaged.
                      ConversionCase{4, 2, {0.2F, 0.3F}}, ConversionCase{3, 2, {0.2F, 0.2F}},
                      ConversionCase{2, 1, {0.15F}}));

TEST(Mixer, RendersSilenceWithoutSources) {
    Mixer mixer(OutputConfig{48000, 2});
    const auto out = render(mixer, 64);
    for (const float s : out) {
        EXPECT_EQ(s, 0.0F);
    }
    EXPECT_EQ(mixer.source_count(), 0U);
}

TEST(Mixer, SumsSourcesOnTheSameChannels) {
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(2, 0.1F)).ok());
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(1, 0.25F)).ok());
    EXPECT_EQ(mixer.source_count(), 2U);
    const auto out = render(mixer, 4);
    EXPECT_NEAR(out[0], 0.35F, 1e-6);
    EXPECT_NEAR(out[1], 0.45F, 1e-6);
}

TEST(Mixer, DropsAnEndedSourceAfterItsLastFrames) {
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(2, 0.1F, 700)).ok());
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(2, 0.01F)).ok());
    auto out = render(mixer, 512);
    // 512 of the 700 frames are gone, but no pull has come up short yet, so the source still
    // counts. The next render gets its last 188.
    EXPECT_EQ(mixer.source_count(), 2U);
    out = render(mixer, 512);
    EXPECT_EQ(mixer.source_count(), 1U);
    // Frames 512..699 still carry the ended source, the rest only the other.
    EXPECT_NEAR(out[2 * 187], 0.11F, 1e-6);
    EXPECT_NEAR(out[2 * 188], 0.01F, 1e-6);
    // Later periods with a longer render than the mixer's inner step.
    out = render(mixer, 3000);
    EXPECT_NEAR(out[2 * 2999 + 1], 0.02F, 1e-6);
}

TEST(Mixer, DropsASourceThatFails) {
    class Throwing : public Source {
      public:
        std::uint16_t channels() const override { return 2; }
        std::uint32_t sample_rate() const override { return 48000; }
        // Thrown from inside render(), which has to contain it, or the exception would reach the
        // thread that asked for audio. The healthy source must still sound in the same block.
        std::size_t pull(float*, std::size_t) override { throw std::runtime_error("broken"); }
    };
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_TRUE(mixer.add(std::make_shared<Throwing>()).ok());
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(2, 0.1F)).ok());
    const auto out = render(mixer, 16);
    EXPECT_NEAR(out[0], 0.1F, 1e-6);
    EXPECT_EQ(mixer.source_count(), 1U);
}

// A source the mixer cannot convert is refused with an error its caller
// reports, never dropped silently.
TEST(Mixer, RefusesSourcesItCannotConvert) {
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_FALSE(mixer.add(nullptr).ok());
    const auto no_channels = mixer.add(std::make_shared<LevelSource>(0, 0.1F));
    ASSERT_FALSE(no_channels.ok());
    EXPECT_EQ(no_channels.error(), "Unsupported source: 0 channels at 48000 Hz");
    EXPECT_FALSE(mixer.add(std::make_shared<LevelSource>(2, 0.1F, SIZE_MAX, 0)).ok());
    EXPECT_FALSE(mixer.can_convert(2, 0).ok());
    EXPECT_TRUE(mixer.can_convert(2, 44100).ok());
    EXPECT_EQ(mixer.source_count(), 0U);
}

// A 44.1 kHz second of tone comes out as a 48 kHz second of the same tone.
TEST(Mixer, ConvertsTheSampleRate) {
    Mixer mixer(OutputConfig{48000, 2});
    auto tone = std::make_shared<test::ToneSource>(
        test::ToneOptions::make(1000.0, 0.5F, 1, 44100).lasting(44100));
    EXPECT_TRUE(mixer.add(tone).ok());
    std::vector<float> out;
    std::size_t rendered = 0;
    // The cap of 96000 frames, two seconds, ends the loop if the tone never leaves the mixer; the
    // count below then reports it.
    while (mixer.source_count() > 0 && rendered < 96000) {
        const auto block = render(mixer, 480);
        out.insert(out.end(), block.begin(), block.end());
        rendered += 480;
    }
    EXPECT_EQ(mixer.source_count(), 0U);
    const auto left = test::channel_of(out, 2, 0);
    const auto end = test::last_loud_end(left);
    EXPECT_NEAR(static_cast<double>(end), 48000.0, 100.0);
    const std::span<const float> middle(left.data() + 4800, 38400);
    EXPECT_NEAR(test::tone_amplitude(middle, 48000, 1000.0), 0.5, 0.01);
    // Played unconverted, 44.1 kHz frames at 48 kHz would raise the tone to 1000 × 48000 / 44100 =
    // 1088.4 Hz.
    EXPECT_LT(test::tone_amplitude(middle, 48000, 1088.4), 0.01);  // no 44.1 kHz pitch shift
}

// Sources of one rate are converted together: one that joins while another
// plays starts within what the converter holds (under 25 ms), each keeps its pitch
// and level, and neither loses its end.
TEST(Mixer, SourcesOfOneRateShareTheConversionAndEachPlaysWhole) {
    Mixer mixer(OutputConfig{48000, 2});
    auto first = std::make_shared<test::ToneSource>(
        test::ToneOptions::make(1000.0, 0.5F, 2, 44100).lasting(22050).only_on({0}));
    auto second = std::make_shared<test::ToneSource>(
        test::ToneOptions::make(1500.0, 0.25F, 2, 44100).lasting(22050).only_on({1}));
    EXPECT_TRUE(mixer.add(first).ok());
    std::vector<float> out;
    std::size_t rendered = 0;
    while (mixer.source_count() > 0 && rendered < 96000) {
        // 12000 is 25 blocks of 480, so the loop hits it exactly, halfway through the first tone's
        // 24000 output frames.
        if (rendered == 12000) {
            EXPECT_TRUE(mixer.add(second).ok());
        }
        const auto block = render(mixer, 480);
        out.insert(out.end(), block.begin(), block.end());
        rendered += 480;
    }
    EXPECT_EQ(mixer.source_count(), 0U);
    const auto left = test::channel_of(out, 2, 0);
    const auto right = test::channel_of(out, 2, 1);
    EXPECT_LE(test::first_loud(left), 5U);
    EXPECT_NEAR(static_cast<double>(test::last_loud_end(left)), 24000.0, 100.0);
    const std::size_t start = test::first_loud(right);
    // The tone can't be heard before it was added; 1200 frames are the 25 ms it may wait in the
    // converter.
    EXPECT_GE(start, 12000U);
    EXPECT_LE(start, 12000U + 1200U);
    EXPECT_NEAR(static_cast<double>(test::last_loud_end(right)), start + 24000.0, 100.0);
    // Frames 14000 to 23000 lie after the latest allowed start of the second tone, 13200, and
    // before the end of the first, so both are sounding.
    const std::span<const float> both(left.data() + 14000, 9000);
    EXPECT_NEAR(test::tone_amplitude(both, 48000, 1000.0), 0.5, 0.01);
    // Starts while the first tone still plays and runs past its end, so the bleed check below
    // covers an overlap.
    const std::span<const float> second_middle(right.data() + start + 4800, 14400);
    EXPECT_NEAR(test::tone_amplitude(second_middle, 48000, 1500.0), 0.25, 0.01);
    EXPECT_LT(test::tone_amplitude(second_middle, 48000, 1000.0), 0.01);  // no bleed across
}

// The last reference to an ended source never drops on the audio thread.
TEST(Mixer, ReleasesEndedSourcesOffTheAudioThread) {
    // The destructor notes the thread that ran it, which is the one that dropped the last
    // reference. Ten frames run out within the single render of 64.
    struct Tracked : LevelSource {
        std::atomic<std::thread::id>* released_on;
        explicit Tracked(std::atomic<std::thread::id>* where)
            : LevelSource(2, 0.1F, 10), released_on(where) {}
        ~Tracked() override { released_on->store(std::this_thread::get_id()); }
    };
    // Declared before the mixer, so it outlives any source the mixer still holds. A default id
    // stands for no thread and means not released yet.
    std::atomic<std::thread::id> released_on{};
    Mixer mixer(OutputConfig{48000, 2});
    EXPECT_TRUE(mixer.add(std::make_shared<Tracked>(&released_on)).ok());
    std::thread::id audio_thread;
    std::thread audio([&] {
        audio_thread = std::this_thread::get_id();
        render(mixer, 64);
    });
    audio.join();
    EXPECT_EQ(mixer.source_count(), 0U);
    EXPECT_TRUE(mixer.add(std::make_shared<LevelSource>(2, 0.1F))
                    .ok());  // frees what the audio thread retired
    // Unless the janitor took the retired source first: then it frees it, on
    // its own thread, perhaps still now.
    EXPECT_TRUE(test::eventually([&] { return released_on.load() != std::thread::id{}; }));
    EXPECT_NE(released_on.load(), audio_thread);
}

TEST(Mixer, JanitorReleasesEndedSourcesWithoutFurtherAdds) {
    auto source = std::make_shared<LevelSource>(2, 0.1F, 10);
    std::weak_ptr<LevelSource> watch = source;
    Mixer mixer(OutputConfig{48000, 2});
    // Moved in, so the test keeps no strong reference and the weak one expires once the mixer lets
    // go.
    EXPECT_TRUE(mixer.add(std::move(source)).ok());
    render(mixer, 64);
    for (int i = 0; i < 100 && !watch.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(watch.expired());
}

// Sources added from several threads while the audio thread renders all play
// and all end.
TEST(MixerConcurrency, AddsFromManyThreadsWhileRendering) {
    Mixer mixer(OutputConfig{48000, 2});
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> out(256 * 2);
        // Both conditions are needed: the count may be 0 between two adds, and after the last add
        // the remaining tones still have to be played out.
        while (!done.load() || mixer.source_count() > 0) {
            mixer.render(out.data(), 256);
        }
    });
    std::vector<std::thread> adders;
    // Keeps a reference to each tone, so its pull count can be read after the mixer has dropped
    // it.
    std::vector<std::shared_ptr<test::ToneSource>> tones;
    std::mutex tones_mutex;
    for (int t = 0; t < 4; ++t) {
        adders.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Even threads match the device's rate and odd ones need conversion, while each
                // thread alternates mono and stereo, so all four kinds join side by side. Four
                // threads of 50 make 200 tones.
                auto tone = std::make_shared<test::ToneSource>(
                    test::ToneOptions::make(440.0, 0.1F, static_cast<std::uint16_t>(1 + (i % 2)),
                                            (t % 2) == 0 ? 48000U : 44100U)
                        .lasting(1000));
                {
                    // Guards only the list; add() runs outside it so that the threads can meet in
                    // the mixer.
                    std::lock_guard lock(tones_mutex);
                    tones.push_back(tone);
                }
                EXPECT_TRUE(mixer.add(std::move(tone)).ok());
            }
        });
    }
    for (auto& adder : adders) {
        adder.join();
    }
    // Set only after the adders have joined; earlier, the audio thread could find the mixer empty
    // and stop before the last tones came.
    done = true;
    audio.join();
    EXPECT_EQ(mixer.source_count(), 0U);
    for (const auto& tone : tones) {
        EXPECT_EQ(tone->frames_pulled(), 1000U);
    }
}

}  // namespace
}  // namespace velmora::audio
