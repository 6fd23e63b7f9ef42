#pragma once
// The one output device a subcommand plays on: the sound server connection,
// the device picked by id and its open stream, found the same way for every
// subcommand.

#include <memory>
#include <string>
#include <vector>

#include "audio/mixer.hpp"
#include "audio/pulse_host.hpp"
#include "base/result.hpp"
#include "device/device.hpp"

namespace velmora::engine_tool {

// Connects to the sound server as "velmora-engine"; the error text is printed
// as it is.
Result<std::unique_ptr<audio::PulseHost>> connect_host();

// The devices as the page sees them, the default one included.
Result<std::vector<device::Device>> list_devices(audio::PulseHost& host);

struct OpenOutput {
    std::unique_ptr<audio::PulseHost> host;
    device::Device device;
    std::shared_ptr<audio::Mixer> mixer;
};

// Prints why it failed on standard error (`command` names the subcommand)
// and answers the exit code; the output on success.
Result<OpenOutput, int> open_output(const std::string& command, const std::string& device_id);

}  // namespace velmora::engine_tool
