// The zone player on the test environment's PulseAudio null sinks: what the
// sink's monitor records is what the zone plays.

#include <gtest/gtest.h>

#include <cstdlib>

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
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rt_.run(player.stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 2, 0, 2400);
    ASSERT_GT(heard[0].size(), 9600U);
    for (std::uint16_t c = 0; c < 2; ++c) {
        EXPECT_GT(velmora::test::tone_amplitude(heard[c], 48000, 880), 0.3) << "channel " << c;
        EXPECT_LT(velmora::test::tone_amplitude(heard[c], 48000, 440), 0.05) << "channel " << c;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    rt_.run(player.stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 4, 2, 2400);
    ASSERT_GT(heard[2].size(), 9600U);
    EXPECT_LT(velmora::test::tone_amplitude(heard[0], 48000, 660), 0.01);
    EXPECT_LT(velmora::test::tone_amplitude(heard[1], 48000, 660), 0.01);
    // A busy machine may drop a period, which lowers both levels alike: the
    // routing is checked strictly, the levels by their ratio.
    const double full = velmora::test::tone_amplitude(heard[2], 48000, 660);
    const double half = velmora::test::tone_amplitude(heard[3], 48000, 660);
    EXPECT_GT(full, 0.25);
    EXPECT_NEAR(half / full, 0.5, 0.1);
}

// "yes" or "no" for each stream on the server, in order.
std::string corked_states() {
    return velmora::test::command_output(
        "pactl list sink-inputs | awk '/Corked:/ {printf \"%s \", $2}'");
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
    EXPECT_TRUE(velmora::test::eventually([] { return corked_states() == "yes"; }, 5s))
        << "a paused zone's stream sleeps: " << corked_states();

    auto recorder = velmora::test::MonitorRecorder::start("velmora_quad", 4);
    ASSERT_TRUE(recorder);
    player.play();
    EXPECT_EQ(corked_states(), "no") << "play wakes the stream at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto heard = velmora::test::sounding_channels(recorder->stop(), 4, 0, 2400);
    EXPECT_GT(velmora::test::tone_amplitude(heard[0], 48000, 660), 0.3);
    rt_.run(player.stop());
}

}  // namespace
}  // namespace velmora::multi_channel_player::test
