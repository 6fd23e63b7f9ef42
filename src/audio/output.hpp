#pragma once
// The output layer: an audio host lists its devices and opens pull streams on
// them. PulseAudio is the host here; a test host clocked by the test sits
// beside it, and another platform's host can be added later.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmora::audio {

enum class SampleFormat { F32, I16 };

std::string to_string(SampleFormat format);

// Inclusive range of buffer sizes a device accepts, in frames.
struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// A device's default output configuration, as the host reports it.
struct DeviceConfig {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    std::optional<BufferSizeRange> buffer_size;  // none: the host does not say
    SampleFormat sample_format = SampleFormat::F32;
};

// What a stream is opened with. The mixer renders float32 at this rate and
// channel count whatever the device's default configuration says.
struct OutputConfig {
    OutputConfig() = default;
    OutputConfig(std::uint32_t rate, std::uint16_t channel_count)
        : sample_rate(rate), channels(channel_count) {}

    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::optional<std::uint32_t> buffer_frames;  // none: the host's default (~100 ms)
    SampleFormat sample_format = SampleFormat::F32;
};

// One output device as the host reports it.
struct OutputDeviceDescription {
    std::string name;    // the raw name shown to people (PulseAudio: sink description)
    std::string handle;  // what opens it (PulseAudio: sink name)
    DeviceConfig default_config;
};

// Any device of the host, output or input alike. Reading a device's name or
// its output configuration can fail (an input-only device has no output
// configuration); the error texts are the host's own.
struct HostDevice {
    Result<std::string> name = std::string();
    std::string handle;
    Result<DeviceConfig> default_output_config = DeviceConfig{};

    bool is_output() const { return name.ok() && default_output_config.ok(); }
};

// Called on the audio thread for every period: fill `frames` interleaved
// frames of `config().channels` float samples. Must never block.
using RenderCallback = std::function<void(float* interleaved, std::size_t frames)>;

// What else a stream asks of its owner.
struct StreamHooks {
    // Audio thread, after each render: true while nothing audible plays (no
    // source, or every source paused). A stream idle long enough stops
    // asking for audio (corked) until resume(). Must not block. None: never idle.
    std::function<bool()> idle;
};

class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual OutputConfig config() const = 0;

    // The device went away, the server closed the stream or moved it to
    // another device, or the connection to the server broke. A lost stream
    // never plays again: its owner opens a new one.
    virtual bool lost() const { return false; }

    // Any thread but the audio thread: have the stream ask for audio again
    // at once (when it stopped while idle); with `flush`, drop what the
    // server still holds, so a pause, stop or seek is heard at once.
    virtual void resume(bool flush) { (void)flush; }
};

// Something changed at the host: devices came or went, a stream was lost,
// the connection broke or came back. Called on a thread of the host's (never
// the audio thread); the listener looks at devices and streams again.
using HostListener = std::function<void()>;

class OutputHost {
  public:
    virtual ~OutputHost() = default;

    // "PulseAudio" for the PulseAudio host.
    virtual std::string id() const = 0;

    // Every device of the host, outputs and inputs, in the host's order.
    virtual Result<std::vector<HostDevice>> devices() = 0;

    // Output devices in the host's order: the devices whose name and output
    // configuration could be read.
    virtual Result<std::vector<OutputDeviceDescription>> output_devices();

    // The system's default output device, when there is one; its output
    // configuration may still fail to read.
    virtual std::optional<HostDevice> default_device() = 0;

    // The system's default output device, when there is one and its name and
    // output configuration could be read.
    virtual std::optional<OutputDeviceDescription> default_output_device();

    // Opens a stream and starts pulling from `render` at once.
    // `handle` empty: the system default, following later changes of it.
    // The stream stops when the returned object is destroyed; `render` is
    // released only after the last call to it has returned.
    virtual Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                              OutputConfig config,
                                                              RenderCallback render,
                                                              StreamHooks hooks) = 0;
    Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                      OutputConfig config, RenderCallback render) {
        return open_stream(handle, config, std::move(render), StreamHooks{});
    }

    // Replaces the listener (none: nobody listens). Hosts that never change
    // ignore it.
    virtual void set_listener(HostListener listener) { (void)listener; }
};

}  // namespace velmora::audio
