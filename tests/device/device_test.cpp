#include "device/device.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "audio/virtual_host.hpp"
#include "support/signal_analysis.hpp"
#include "support/tone_source.hpp"

namespace velmora::device {
namespace {

using audio::BufferSizeRange;
using audio::DeviceConfig;
using audio::VirtualHost;

DeviceConfig config(std::uint16_t channels, std::uint32_t rate = 48000,
                    std::optional<BufferSizeRange> range = std::nullopt) {
    DeviceConfig c;
    c.channels = channels;
    c.sample_rate = rate;
    c.buffer_size = range;
    return c;
}

// A host with these outputs in order (handles "h0", "h1", ...), the first the default.
std::unique_ptr<VirtualHost> host_with(const std::vector<std::string>& names) {
    auto host = std::make_unique<VirtualHost>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        host->add_output(names[i], "h" + std::to_string(i), config(2));
    }
    host->set_default("h0");
    return host;
}

std::vector<Device> listed(VirtualHost& host, bool include_default = true) {
    auto devices = list_output_devices(host, include_default);
    EXPECT_TRUE(devices) << devices.error();
    return devices ? std::move(devices).value() : std::vector<Device>{};
}

// (raw name, index, display name) of every entry.
struct Entry {
    std::string raw;
    std::int32_t index;
    std::string display;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.raw << ", " << e.index << ", " << e.display << "}";
}

std::vector<Entry> entries(const std::vector<Device>& devices) {
    std::vector<Entry> out;
    for (const auto& d : devices) {
        out.push_back({d.rodio_device_name, d.rodio_device_index, d.device_name});
    }
    return out;
}

TEST(DeviceId, HashesHostAndDisplayName) {
    EXPECT_EQ(calculate_device_id("CoreAudio", "Default Speaker"), "6201728354126007383");
    EXPECT_NE(calculate_device_id("PulseAudio", "Default Speaker"),
              calculate_device_id("CoreAudio", "Default Speaker"));
    EXPECT_NE(calculate_device_id("PulseAudio", "USB Audio"),
              calculate_device_id("PulseAudio", "USB Audio (2)"));
}

TEST(DeviceName, CleansTheWindowsIndexPrefix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Speakers (2- High Definition Audio Device)", "Speakers (High Definition Audio Device)"},
        {"Speakers (12- USB)", "Speakers (USB)"},
        {"Speakers (USB)", "Speakers (USB)"},
        {"Speakers(2- X)", "Speakers(2- X)"},
        {"Velmora Quad", "Velmora Quad"},
        {"", ""},
    };
    for (const auto& [raw, cleaned] : cases) {
        EXPECT_EQ(clean_windows_device_name(raw), cleaned) << raw;
    }
}

struct ListingCase {
    std::string title;
    std::vector<std::string> host_names;
    std::vector<Entry> expected;  // after the virtual entry
};

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, NumbersAndNamesDevices) {
    auto host = host_with(GetParam().host_names);
    const auto devices = listed(*host);
    std::vector<Entry> expected = {{"Default Speaker", 0, "Default Speaker"}};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(entries(devices), expected);
    for (const auto& d : devices) {
        EXPECT_EQ(d.host_id, "PulseAudio");
        if (d.rodio_device_name != "Default Speaker" || d.rodio_device_index != 0) {
            EXPECT_EQ(d.id, calculate_device_id("PulseAudio", d.device_name)) << d.device_name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, Listing,
    ::testing::Values(ListingCase{"RepeatedNames",
                                  {"MacBook Speakers", "USB Audio", "USB Audio", "USB Audio"},
                                  {{"MacBook Speakers", 0, "MacBook Speakers"},
                                   {"USB Audio", 0, "USB Audio"},
                                   {"USB Audio", 1, "USB Audio (2)"},
                                   {"USB Audio", 2, "USB Audio (3)"}}},
                      ListingCase{"CleanedNamesCollide",
                                  {"Speakers (1- X)", "Speakers (2- X)"},
                                  {{"Speakers (1- X)", 0, "Speakers (1- X)"},
                                   {"Speakers (2- X)", 0, "Speakers (2- X)"}}},
                      ListingCase{"SingleWindowsName",
                                  {"Speakers (2- High Definition Audio Device)"},
                                  {{"Speakers (2- High Definition Audio Device)", 0,
                                    "Speakers (High Definition Audio Device)"}}},
                      ListingCase{"CleanedNameEqualsAnother",
                                  {"Speakers (USB)", "Speakers (2- USB)"},
                                  {{"Speakers (USB)", 0, "Speakers (USB)"},
                                   {"Speakers (2- USB)", 0, "Speakers (2- USB)"}}},
                      ListingCase{"RealDefaultSpeaker",
                                  {"Default Speaker"},
                                  {{"Default Speaker", 1, "Default Speaker (2)"}}}),
    [](const auto& info) { return info.param.title; });

TEST(Device, VirtualEntryComesFirstWithTheDefaultDevicesConfiguration) {
    VirtualHost host;
    host.add_output("Velmora Stereo", "stereo", config(2));
    host.add_output("Velmora Quad", "quad", config(4, 96000, BufferSizeRange{256, 4096}));
    host.set_default("quad");
    const auto devices = listed(host);
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[0].id, "default-velmora-output-device");
    EXPECT_EQ(devices[0].device_name, "Default Speaker");
    EXPECT_EQ(devices[0].channels, 4);
    EXPECT_EQ(devices[0].default_config.sample_rate, 96000U);
    EXPECT_EQ(devices[2].channels, 4);  // the real default keeps its own entry
    for (const auto& d : devices) {
        EXPECT_FALSE(d.stream);
        EXPECT_FALSE(d.mixer);
    }
    EXPECT_EQ(entries(listed(host, false)),
              (std::vector<Entry>{{"Velmora Stereo", 0, "Velmora Stereo"},
                                  {"Velmora Quad", 0, "Velmora Quad"}}));
}

TEST(Device, LeavesOutDevicesWhoseNameOrConfigurationCannotBeRead) {
    VirtualHost host;
    host.add_device({error("name unavailable"), "broken", config(2)});
    host.add_input("Microphone", "mic");
    host.add_output("Speakers", "speakers", config(2));
    host.set_default("speakers");
    EXPECT_EQ(entries(listed(host, false)), (std::vector<Entry>{{"Speakers", 0, "Speakers"}}));
}

TEST(Device, ListingFailures) {
    VirtualHost host;
    host.add_output("Speakers", "speakers", config(2));
    EXPECT_EQ(list_output_devices(host, true).error(), "Failed to get default output device");
    EXPECT_TRUE(list_output_devices(host, false));

    host.add_device({std::string("Broken Default"), "broken", error("no configuration")});
    host.set_default("broken");
    EXPECT_EQ(list_output_devices(host, true).error(), "no configuration");

    host.fail_enumeration("enumeration failed");
    EXPECT_EQ(list_output_devices(host, false).error(), "enumeration failed");
}

TEST(Device, SameDisplayNameGivesTheSameId) {
    // "USB Audio (2)" is both a real name and the second "USB Audio".
    auto host = host_with({"USB Audio", "USB Audio", "USB Audio (2)"});
    const auto devices = listed(*host);
    ASSERT_EQ(devices.size(), 4U);
    EXPECT_EQ(devices[2].device_name, "USB Audio (2)");
    EXPECT_EQ(devices[3].device_name, "USB Audio (2)");
    EXPECT_EQ(devices[2].id, devices[3].id);
}

TEST(Device, InfoHasItsJsonAndDebugForms) {
    const DeviceInfo info{"6201728354126007383", "PulseAudio", 1, "Say \"hi\"\\\n", "USB (2)", 4};
    EXPECT_EQ(to_json(info).dump(),
              R"x({"id":"6201728354126007383","host_id":"PulseAudio","rodio_device_index":1,)x"
              R"x("rodio_device_name":"Say \"hi\"\\\n","device_name":"USB (2)","channels":4})x");
    EXPECT_EQ(to_string(info),
              R"x(DeviceInfo { id: "6201728354126007383", host_id: "PulseAudio", )x"
              R"x(rodio_device_index: 1, rodio_device_name: "Say \"hi\"\\\n", )x"
              R"x(device_name: "USB (2)", channels: 4 })x");
}

TEST(Device, BufferSizeClamp) {
    const std::vector<std::pair<std::optional<BufferSizeRange>, std::optional<std::uint32_t>>>
        cases = {
            {BufferSizeRange{256, 4096}, 1024},
            {BufferSizeRange{2048, 4096}, 2048},
            {BufferSizeRange{64, 512}, 512},
            {BufferSizeRange{1024, 1024}, 1024},
            {BufferSizeRange{0, 0}, std::nullopt},
            {BufferSizeRange{256, 0}, std::nullopt},
            {std::nullopt, std::nullopt},
            // A range that cannot be honoured: the host's default.
            {BufferSizeRange{4096, 256}, std::nullopt},
        };
    for (const auto& [range, frames] : cases) {
        EXPECT_EQ(buffer_frames_for(range), frames)
            << (range ? std::to_string(range->min) + ".." + std::to_string(range->max) : "none");
    }
}

// The Device whose display name is `display`.
Device& named(std::vector<Device>& devices, const std::string& display) {
    for (auto& d : devices) {
        if (d.device_name == display) {
            return d;
        }
    }
    throw std::runtime_error("no device " + display);
}

TEST(DeviceStream, OpensAt48kHzWithTheDevicesChannelsAndBuffer) {
    for (const std::uint32_t rate : {44100U, 96000U}) {
        VirtualHost host;
        host.add_output("Quad", "quad", config(4, rate, BufferSizeRange{2048, 4096}));
        host.set_default("quad");
        auto devices = listed(host);
        auto mixer = named(devices, "Quad").open_rodio_stream(host);
        ASSERT_TRUE(mixer);
        const auto opened = host.last_stream();
        EXPECT_EQ(opened->handle(), "quad");
        EXPECT_EQ(opened->config().sample_rate, 48000U);
        EXPECT_EQ(opened->config().channels, 4);
        EXPECT_EQ(opened->config().buffer_frames, 2048U);
        EXPECT_EQ(mixer->config().sample_rate, 48000U);
        EXPECT_EQ(mixer->config().channels, 4);
    }
}

TEST(DeviceStream, VirtualDefaultOpensTheFollowingDefaultStream) {
    auto host = host_with({"Speakers"});
    auto devices = listed(*host);
    ASSERT_TRUE(devices[0].open_rodio_stream(*host));
    EXPECT_EQ(host->last_stream()->handle(), "");  // follows the system default

    host->set_default(std::nullopt);
    Device& virtual_entry = devices[0];
    auto before = virtual_entry.mixer;
    EXPECT_FALSE(virtual_entry.open_rodio_stream(*host));
    EXPECT_EQ(virtual_entry.mixer, before);
}

// A real device named "Default Speaker" is listed as "Default Speaker (2)"
// with index 1, and still opens.
TEST(DeviceStream, OpensARealDeviceNamedDefaultSpeaker) {
    auto host = host_with({"Speakers", "Default Speaker"});
    auto devices = listed(*host);
    Device& real = named(devices, "Default Speaker (2)");
    EXPECT_EQ(real.rodio_device_index, 1);
    ASSERT_TRUE(real.open_rodio_stream(*host));
    EXPECT_EQ(host->last_stream()->handle(), "h1");
}

// An input-only device reported before an output device of the same name does
// not shift the output device's index.
TEST(DeviceStream, OpensAnOutputPrecededByAnInputOfTheSameName) {
    VirtualHost host;
    host.add_input("USB Audio", "usb_in");
    host.add_device({error("unreadable"), "ghost", config(2)});
    host.add_output("USB Audio", "usb_out_1", config(2));
    host.add_output("USB Audio", "usb_out_2", config(2));
    host.set_default("usb_out_1");
    auto devices = listed(host);
    ASSERT_TRUE(named(devices, "USB Audio").open_rodio_stream(host));
    EXPECT_EQ(host.last_stream()->handle(), "usb_out_1");
    ASSERT_TRUE(named(devices, "USB Audio (2)").open_rodio_stream(host));
    EXPECT_EQ(host.last_stream()->handle(), "usb_out_2");
}

TEST(DeviceStream, FindsNothingWhenTheDeviceIsGone) {
    auto host = host_with({"Speakers", "USB Audio"});
    auto devices = listed(*host);
    host->clear_devices();
    host->add_output("Speakers", "h0", config(2));
    EXPECT_FALSE(named(devices, "USB Audio").open_rodio_stream(*host));
    host->fail_enumeration("gone");
    EXPECT_FALSE(named(devices, "Speakers").open_rodio_stream(*host));
    EXPECT_TRUE(host->streams().empty());
}

TEST(DeviceStream, AFailedOpenLeavesTheOpenStreamPlaying) {
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    spdlog::drop("velmora_desktop_lib::device");
    spdlog::register_logger(std::make_shared<spdlog::logger>("velmora_desktop_lib::device", sink));

    auto host = host_with({"Speakers"});
    auto devices = listed(*host);
    Device& speakers = named(devices, "Speakers");
    auto first = speakers.open_rodio_stream(*host);
    ASSERT_TRUE(first);
    auto first_output = host->last_stream();

    host->fail_open("device busy");
    EXPECT_FALSE(speakers.open_rodio_stream(*host));
    EXPECT_NE(log.str().find("Failed to open stream: device busy"), std::string::npos) << log.str();
    EXPECT_EQ(speakers.mixer, first);
    EXPECT_TRUE(first_output->is_open());

    // Opening again replaces the stream: the older one closes.
    host->fail_open(std::nullopt);
    auto second = speakers.open_rodio_stream(*host);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(first_output->is_open());
    spdlog::drop("velmora_desktop_lib::device");
}

TEST(DeviceStream, SourcesAddedToTheMixerPlayOnTheStream) {
    auto host = host_with({"Speakers"});
    auto devices = listed(*host);
    auto mixer = named(devices, "Speakers").open_rodio_stream(*host);
    ASSERT_TRUE(mixer);
    EXPECT_TRUE(
        mixer->add(std::make_shared<test::ToneSource>(test::ToneOptions::make(440.0, 0.25F, 1)))
            .ok());
    const auto block = host->last_stream()->advance(4800);
    const auto right = test::channel_of(block, 2, 1);
    EXPECT_NEAR(test::tone_amplitude(right, 48000, 440.0), 0.25, 0.01);
}

}  // namespace
}  // namespace velmora::device
