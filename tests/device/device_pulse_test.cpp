#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "audio/pulse_host.hpp"
#include "device/device.hpp"
#include "support/monitor_recorder.hpp"
#include "support/pulse_test.hpp"
#include "support/signal_analysis.hpp"
#include "support/tone_source.hpp"

namespace velmora::device {
namespace {

using DevicePulseTest = test::PulseTest;

TEST_F(DevicePulseTest, ListsTheVirtualDefaultThenBothSinks) {
    auto devices = list_output_devices(*host_, true);
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 3U);
    const std::vector<DeviceInfo> expected = {
        {"default-velmora-output-device", "PulseAudio", 0, "Default Speaker", "Default Speaker", 2},
        {calculate_device_id("PulseAudio", "Velmora Stereo"), "PulseAudio", 0, "Velmora Stereo",
         "Velmora Stereo", 2},
        {calculate_device_id("PulseAudio", "Velmora Quad"), "PulseAudio", 0, "Velmora Quad",
         "Velmora Quad", 4},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*devices)[i].info(), expected[i]) << to_string((*devices)[i].info());
    }
}

// Each device plays on its own sink: the quad device on all four channels of
// velmora_quad, the virtual default on velmora_stereo. These streams run with
// the product's short latency, so a loaded machine may drop a period: the
// levels are checked loosely, the routing strictly.
TEST_F(DevicePulseTest, OpenedDevicesPlayOnTheirSinks) {
    auto devices = list_output_devices(*host_, true);
    ASSERT_TRUE(devices) << devices.error();
    auto quad_recorder = test::MonitorRecorder::start("velmora_quad", 4);
    auto stereo_recorder = test::MonitorRecorder::start("velmora_stereo", 2);
    ASSERT_TRUE(quad_recorder && stereo_recorder);
    Device& fallback = (*devices)[0];
    Device& quad = (*devices)[2];
    auto quad_mixer = quad.open_rodio_stream(*host_);
    auto default_mixer = fallback.open_rodio_stream(*host_);
    ASSERT_TRUE(quad_mixer && default_mixer);
    EXPECT_TRUE(
        quad_mixer->add(std::make_shared<test::ToneSource>(test::ToneOptions::make(660.0, 0.2F, 4)))
            .ok());
    EXPECT_TRUE(
        default_mixer
            ->add(std::make_shared<test::ToneSource>(test::ToneOptions::make(330.0, 0.2F, 1)))
            .ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    quad.stream.reset();
    fallback.stream.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto on_quad = test::sounding_channels(quad_recorder->stop(), 4, 0, 1200);
    ASSERT_GT(on_quad[0].size(), 12000U);
    for (std::uint16_t c = 0; c < 4; ++c) {
        // Dropped periods break the tone's phase and lower its measured level,
        // so the level only has to stand clearly above the other tone's.
        const double own = test::tone_amplitude(on_quad[c], 48000, 660.0);
        const double other = test::tone_amplitude(on_quad[c], 48000, 330.0);
        EXPECT_GT(own, 0.02) << "channel " << c;
        EXPECT_GT(own, 5 * other) << "channel " << c;
    }
    const auto on_stereo = test::sounding_channels(stereo_recorder->stop(), 2, 0, 1200);
    ASSERT_GT(on_stereo[0].size(), 12000U);
    for (std::uint16_t c = 0; c < 2; ++c) {
        const double own = test::tone_amplitude(on_stereo[c], 48000, 330.0);
        const double other = test::tone_amplitude(on_stereo[c], 48000, 660.0);
        EXPECT_GT(own, 0.02) << "channel " << c;
        EXPECT_GT(own, 5 * other) << "channel " << c;
    }
}

}  // namespace
}  // namespace velmora::device
