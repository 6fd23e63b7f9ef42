// The zone player on the test environment's PulseAudio null sinks: what the
// sink's monitor records is what the zone plays.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "audio/pulse_host.hpp"
#include "device/device.hpp"
#include "player_harness.hpp"
#include "support/eventually.hpp"
#include "support/monitor_recorder.hpp"
#include "support/pulse_test.hpp"
#include "support/pulse_tools.hpp"

namespace velmora::multi_channel_player::test {
namespace {

using Type = MultiChannelPlayerEventType;

// The tone's amplitude in its loudest tenth of a second: a busy machine may
// drop periods of a recording, which lowers the measure of a whole span.
double peak_tone(std::span<const float> samples, double frequency) {
    constexpr std::size_t kBlock = 4800;
    double loudest = 0.0;
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        loudest = std::max(
            loudest, velmora::test::tone_amplitude(samples.subspan(at, kBlock), 48000, frequency));
    }
    return loudest;
}

class ZonePlayerPulseTest : public velmora::test::PulseTest {
  protected:
    void SetUp() override {
        PulseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto listed = device::list_output_devices(*host_, true);
        ASSERT_TRUE(listed) << listed.error();
        devices_ = std::move(listed).value();
    }

    device::Device& device_named(const std::string& name) {
        for (auto& device : devices_) {
            if (device.rodio_device_name == name) {
                return device;
            }
        }
        throw std::runtime_error("no device " + name);
    }

    // Waits until channel `reference` has sounded for `frames` frames (less
    // the margin sounding_channels cuts); false when it does not in time.
    static bool heard_for(const velmora::test::MonitorRecorder& recorder, std::uint16_t reference,
                          std::size_t frames) {
        return velmora::test::eventually([&] {
            return velmora::test::sounding_channels(recorder.samples(), recorder.channels(),
                                                    reference, kMargin)[reference]
                       .size() >= frames;
        });
    }

    static constexpr std::size_t kMargin = 2400;
    std::vector<device::Device> devices_;
    Runtime rt_;
    Events events_;
    DataDir data_;
};

TEST_F(ZonePlayerPulseTest, LocalSongSoundsFromItsStartPositionOnTheSink) {
    data_.add_song("song", {{440, 1.0}, {880, 1.0}, {1320, 2.0}}, testing::ToneFormat::Mp3);
    auto& stereo = device_named("Velmora Stereo");
    auto mixer = stereo.open_rodio_stream(*host_);
    ASSERT_TRUE(mixer);
    MultiChannelPlayer player("zone-1", stereo.id, false, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    player.init(mixer, stereo.channels, {});

    auto recorder = velmora::test::MonitorRecorder::start("velmora_stereo", 2);
    ASSERT_TRUE(recorder);
    auto loaded =
        rt_.run(player.load_song("song", std::nullopt, std::chrono::seconds(4), 1000, true));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(events_.wait_for(Type::Seeked));
    // Half a second from the start position, inside the second tone: what
    // plays after it (however late the stop comes) is left out.
    constexpr std::size_t kHalfSecond = 24000;
    ASSERT_TRUE(heard_for(*recorder, 0, kHalfSecond));
    rt_.run(player.stop());
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 2, 0, kMargin);
    for (std::uint16_t c = 0; c < 2; ++c) {
        const auto first = std::span<const float>(heard[c]).first(kHalfSecond);
        EXPECT_GT(peak_tone(first, 880), 0.3) << "channel " << c;
        EXPECT_LT(velmora::test::tone_amplitude(first, 48000, 440), 0.05) << "channel " << c;
    }
}

TEST_F(ZonePlayerPulseTest, AdvancedZonePlaysOnlyOnItsChannels) {
    data_.add_song("song", {{660, 3.0}});
    auto& quad = device_named("Velmora Quad");
    auto mixer = quad.open_rodio_stream(*host_);
    ASSERT_TRUE(mixer);
    MultiChannelPlayer player("zone-2", quad.id, true, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    player.init(mixer, quad.channels, {2});
    player.set_channel_volume(3, 0.5F, true);

    auto recorder = velmora::test::MonitorRecorder::start("velmora_quad", 4);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(rt_.run(player.load_song("song", std::nullopt, std::nullopt, 0, true)).ok());
    ASSERT_TRUE(heard_for(*recorder, 2, 24000));
    rt_.run(player.stop());
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 4, 2, kMargin);
    EXPECT_LT(velmora::test::tone_amplitude(heard[0], 48000, 660), 0.01);
    EXPECT_LT(velmora::test::tone_amplitude(heard[1], 48000, 660), 0.01);
    // A busy machine may drop a period, which lowers both levels alike: the
    // routing is checked strictly, the levels by their loudest moments.
    const double full = peak_tone(heard[2], 660);
    const double half = peak_tone(heard[3], 660);
    EXPECT_GT(full, 0.25);
    EXPECT_NEAR(half / full, 0.5, 0.1);
}

// "yes" or "no" for each of this process's streams on the server, in order.
// Other programs' streams are left out: a window test running beside this one
// has a session stream of its own on the same server.
std::string corked_states() {
    return velmora::test::command_output(
        "pactl list sink-inputs | awk -v pid=" + std::to_string(getpid()) +
        " 'function flush() { if (corked != \"\" && owner == pid) printf \"%s \", corked }"
        " /^Sink Input/ { flush(); corked = \"\"; owner = \"\" }"
        " /Corked:/ { corked = $2 }"
        " /application.process.id/ { gsub(/\"/, \"\", $3); owner = $3 }"
        " END { flush() }'");
}

// A device whose zones are all paused stops asking for audio; a play wakes
// it at once, and the song sounds from where it was.
TEST_F(ZonePlayerPulseTest, APausedZoneLetsItsStreamSleepAndPlayWakesIt) {
    data_.add_song("song", {{660, 5.0}});
    auto& quad = device_named("Velmora Quad");
    auto mixer = quad.open_rodio_stream(*host_);
    ASSERT_TRUE(mixer);
    MultiChannelPlayer player("zone-3", quad.id, false, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    player.init(mixer, quad.channels, {});
    ASSERT_TRUE(rt_.run(player.load_song("song", std::nullopt, std::nullopt, 0, false)).ok());
    ASSERT_TRUE(events_.wait_for(Type::Paused));
    EXPECT_TRUE(velmora::test::eventually([] { return corked_states() == "yes"; }))
        << "a paused zone's stream sleeps: " << corked_states();

    auto recorder = velmora::test::MonitorRecorder::start("velmora_quad", 4);
    ASSERT_TRUE(recorder);
    player.play();
    EXPECT_TRUE(velmora::test::eventually([] { return corked_states() == "no"; }))
        << "play wakes the stream: " << corked_states();
    EXPECT_TRUE(heard_for(*recorder, 0, 24000)) << "the song heard on the zone's first channel";
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 4, 0, kMargin);
    EXPECT_GT(peak_tone(heard[0], 660), 0.3);
    rt_.run(player.stop());
}

}  // namespace
}  // namespace velmora::multi_channel_player::test
