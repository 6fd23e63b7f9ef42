/*
 * Checks the virtual audio host: what it lists, how it reports failures that a test asks for, and
 * how its streams render. Nothing plays by itself here; advance() runs the stream's callback for
 * the given number of frames and adds the result to a recording that the test reads back. The last
 * test puts a mixer behind that callback, feeds it a steady tone and a source with gaps on other
 * channels, and measures both in the recording.
 */
#include "audio/virtual_host.hpp"

#include <gtest/gtest.h>

#include "audio/mixer.hpp"
#include "support/signal_analysis.hpp"
#include "support/tone_source.hpp"

namespace velmora::audio {
namespace {

// A stream whose data comes late: it writes silence while starved instead of
// waiting, `starved` frames out of every `period`.
class StarvingSource : public Source {
  public:
    StarvingSource(test::ToneOptions tone, std::size_t period, std::size_t starved)
        : tone_(std::move(tone)), period_(period), starved_(starved) {}
    std::uint16_t channels() const override { return tone_.channels(); }
    std::uint32_t sample_rate() const override { return tone_.sample_rate(); }
    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t n = tone_.pull(out, frames);
        // The clock runs on across pulls, so the gaps do not depend on the pull size. The tone
        // advances under the silence as well, and the full count is returned, so the mixer sees a
        // source that is still running.
        for (std::size_t f = 0; f < n; ++f, ++clock_) {
            if (clock_ % period_ < starved_) {
                std::fill_n(out + f * channels(), channels(), 0.0F);
            }
        }
        return n;
    }

  private:
    test::ToneSource tone_;
    std::size_t period_;
    std::size_t starved_;
    std::size_t clock_ = 0;
};

TEST(VirtualHost, ListsWhatTheTestDescribes) {
    VirtualHost host;
    host.add_output("Speakers", "speakers", DeviceConfig{6, 44100, BufferSizeRange{16, 4096}});
    host.add_input("Microphone", "mic");
    host.set_default("speakers");
    EXPECT_EQ(host.id(), "PulseAudio");
    auto all = host.devices();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2U);
    auto outputs = host.output_devices();
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 1U);
    EXPECT_EQ(outputs->front().name, "Speakers");
    EXPECT_EQ(outputs->front().default_config.channels, 6);
    ASSERT_TRUE(host.default_output_device());
    EXPECT_EQ(host.default_output_device()->handle, "speakers");

    host.set_default("mic");  // an input cannot be the default output
    EXPECT_FALSE(host.default_output_device());
    host.fail_enumeration("gone");
    EXPECT_EQ(host.devices().error(), "gone");
    EXPECT_EQ(host.output_devices().error(), "gone");
}

TEST(VirtualHost, StreamsRenderWhenAdvancedAndStopWhenReleased) {
    VirtualHost host;
    int calls = 0;
    auto stream =
        host.open_stream("speakers", OutputConfig{48000, 2}, [&](float* out, std::size_t frames) {
            ++calls;
            std::fill_n(out, frames * 2, 0.5F);
        });
    ASSERT_TRUE(stream);
    auto output = host.last_stream();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->handle(), "speakers");
    EXPECT_EQ(output->advance(3).size(), 6U);
    EXPECT_EQ(output->recording(), std::vector<float>(6, 0.5F));
    // Releasing the stream closes it, while the test's own handle stays usable: a later advance()
    // gives no samples and leaves the call count at 1.
    stream->reset();
    EXPECT_FALSE(output->is_open());
    EXPECT_TRUE(output->advance(3).empty());
    EXPECT_EQ(calls, 1);

    host.fail_open("busy");
    EXPECT_EQ(host.open_stream("speakers", {}, [](float*, std::size_t) {}).error(), "busy");
}

// Two zones on one device: one stream starves and plays silence, the other
// keeps playing without a gap.
TEST(VirtualHost, AStarvedSourceLeavesTheOtherSourceWhole) {
    VirtualHost host;
    auto mixer = std::make_shared<Mixer>(OutputConfig{48000, 4});
    auto stream =
        host.open_stream("quad", mixer->config(),
                         [mixer](float* out, std::size_t frames) { mixer->render(out, frames); });
    ASSERT_TRUE(stream);
    EXPECT_TRUE(
        mixer->add(std::make_shared<test::ToneSource>(test::ToneOptions::make(440.0, 0.3F, 2)))
            .ok());
    EXPECT_TRUE(mixer
                    ->add(std::make_shared<StarvingSource>(
                        test::ToneOptions::make(1000.0, 0.3F, 4).only_on({2, 3}), 4800, 2400))
                    .ok());
    auto output = host.last_stream();
    // 100 blocks of 480 frames make 48000, one second at this rate. That covers ten periods of the
    // starving source, each with frames 0 to 2399 silent and 2400 to 4799 sounding.
    for (int i = 0; i < 100; ++i) {
        output->advance(480);
    }
    const auto recorded = output->recording();
    const auto front = test::channel_of(recorded, 4, 0);
    const auto rear = test::channel_of(recorded, 4, 2);
    // A sine comes close to zero at its crossings, so a run of one or two quiet frames is no gap.
    EXPECT_LE(test::longest_quiet_run(front), 2U);
    EXPECT_GE(test::longest_quiet_run(rear), 2400U);
    EXPECT_NEAR(test::tone_amplitude(front, 48000, 440.0), 0.3, 0.01);
    EXPECT_LT(test::tone_amplitude(front, 48000, 1000.0), 0.01);
    // The tone itself, sample for sample, is what the zone hears.
    test::ToneSource alone(test::ToneOptions::make(440.0, 0.3F, 2));
    std::vector<float> expected(front.size() * 2);
    alone.pull(expected.data(), front.size());
    // The step of 997 shares no factor with the 480-frame block, so the compared frames fall at
    // shifting places within the blocks. The lone tone is stereo, hence f * 2 for its first
    // channel.
    for (std::size_t f = 0; f < front.size(); f += 997) {
        EXPECT_FLOAT_EQ(front[f], expected[f * 2]);
    }
}

}  // namespace
}  // namespace velmora::audio
