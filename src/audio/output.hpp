#pragma once
// The output layer: an audio host lists its output devices and opens pull
// streams on them. PulseAudio is the host here; a test host clocked by the
// test sits beside it, and another platform's host can be added later.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace velmora::audio {

struct OutputConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
};

// One output device as the host reports it.
struct OutputDeviceDescription {
    std::string name;    // the raw name shown to people (PulseAudio: sink description)
    std::string handle;  // what opens it (PulseAudio: sink name)
    OutputConfig default_config;
};

// Called on the audio thread for every period: fill `frames` interleaved
// frames of `config().channels` float samples. Must never block.
using RenderCallback = std::function<void(float* interleaved, std::size_t frames)>;

class OutputStream {
  public:
    virtual ~OutputStream() = default;
    virtual OutputConfig config() const = 0;
};

class OutputHost {
  public:
    virtual ~OutputHost() = default;

    // "PulseAudio" for the PulseAudio host.
    virtual std::string id() const = 0;

    // Output devices in the host's order.
    virtual Result<std::vector<OutputDeviceDescription>> output_devices() = 0;

    // The system's default output device, when there is one.
    virtual std::optional<OutputDeviceDescription> default_output_device() = 0;

    // Opens a float32 stream and starts pulling from `render` at once.
    // `handle` empty: the system default, following later changes of it.
    // The stream stops when the returned object is destroyed.
    virtual Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                              OutputConfig config,
                                                              RenderCallback render) = 0;
};

}  // namespace velmora::audio
