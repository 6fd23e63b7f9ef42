#pragma once
// The output devices the page can choose from, with stable ids, and the
// opening of one output stream with its mixer per device.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mixer.hpp"
#include "audio/output.hpp"
#include "base/result.hpp"
#include "device/device_info.hpp"

namespace velmora::device {

// The virtual entry that always stands for the system's current default output.
inline constexpr std::string_view kDefaultDeviceId = "default-velmora-output-device";
inline constexpr std::string_view kDefaultDeviceName = "Default Speaker";

// Streams always run at this rate, whatever the device's default configuration says.
inline constexpr std::uint32_t kStreamSampleRate = 48000;
inline constexpr std::uint32_t kPreferredBufferFrames = 1024;

// Holding it keeps the output running; releasing the last reference closes
// the stream. A shared pointer can move to and be released on any thread.
// (The name comes from the platform the design was first written for; here
// it is our PulseAudio output stream.)
using SendStream = audio::OutputStream;

// The orchestrator's record of one output device: the DeviceInfo fields, the
// open stream with its mixer, and the default configuration. Owned by the orchestrator
// thread, which alone reads and writes it.
struct Device : DeviceInfo {
    // Both set by a successful open_rodio_stream, both absent (null) otherwise.
    std::shared_ptr<SendStream> stream;
    std::shared_ptr<audio::Mixer> mixer;

    // As reported when the device was listed.
    audio::DeviceConfig default_config;

    // Whether the listing that made this record counted the virtual default
    // entry among the raw names (it then holds index 0 of "Default Speaker").
    bool listed_with_default = false;

    // Whether the listing that found this device last still lists it (a
    // device that went away keeps its record for its zones).
    bool present = true;

    DeviceInfo info() const;

    // The device has a stream and the host lost it (device gone, stream
    // moved or killed, or the server went away).
    bool stream_lost() const { return stream && stream->lost(); }

    // Releases the stream and its mixer (their sources with them).
    void close_stream() {
        stream.reset();
        mixer.reset();
    }

    // Opens an output stream with a mixer on this device, replacing any stream
    // held before. Returns the new mixer, or null when no stream was opened
    // (device gone, no default device, or the host refused; the last is logged).
    // A failed open leaves `stream` and `mixer` as they were. (The name is
    // the first platform's; here it opens a pa_stream through our output layer.)
    std::shared_ptr<audio::Mixer> open_rodio_stream(audio::OutputHost& host);
};

// The host's output devices, the virtual default entry first when asked for.
Result<std::vector<Device>> list_output_devices(audio::OutputHost& host, bool include_default);

// Decimal SipHash-1-3 (keys 0) of host, 0xFF, display name, 0xFF.
std::string calculate_device_id(std::string_view host_id, std::string_view display_name);

// "Speakers (2- High Definition Audio Device)" -> "Speakers (High Definition Audio Device)".
std::string clean_windows_device_name(const std::string& name);

// The buffer to ask for: none (the host's default) without a usable range,
// else 1,024 frames clamped into the range.
std::optional<std::uint32_t> buffer_frames_for(std::optional<audio::BufferSizeRange> range);

// The stream configuration a device is opened with.
audio::OutputConfig stream_config_for(const audio::DeviceConfig& default_config);

}  // namespace velmora::device
