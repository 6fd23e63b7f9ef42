/*
 * Connects to the sound server, picks a device by its exact id and opens its stream, each step
 * running only if the one before it worked. Failures are printed here and come back as an exit
 * code, so a subcommand just returns it: 2 for an id not in the list, 1 for the rest. On success
 * the connection, device and mixer move out together.
 */
#include "output_device.hpp"

#include <algorithm>
#include <iostream>

#include "commands.hpp"

namespace velmora::engine_tool {

Result<std::unique_ptr<audio::PulseHost>> connect_host() {
    return audio::PulseHost::connect("velmora-engine");
}

Result<std::vector<device::Device>> list_devices(audio::PulseHost& host) {
    return device::list_output_devices(host, true);
}

Result<OpenOutput, int> open_output(const std::string& command, const std::string& device_id) {
    auto host = connect_host();
    if (!host) {
        std::cerr << "velmora-engine: " << host.error() << "\n";
        return unexpected(kExitFailed);
    }
    auto devices = list_devices(**host);
    if (!devices) {
        std::cerr << "velmora-engine: " << devices.error() << "\n";
        return unexpected(kExitFailed);
    }
    auto found = std::find_if(devices->begin(), devices->end(),
                              [&](const device::Device& d) { return d.id == device_id; });
    if (found == devices->end()) {
        std::cerr << "velmora-engine " << command << ": no output device with id \"" << device_id
                  << "\" (see velmora-engine devices)\n";
        return unexpected(kExitUsage);
    }
    // Gives a null mixer on failure, with no error text to print.
    auto mixer = found->open_rodio_stream(**host);
    if (!mixer) {
        std::cerr << "velmora-engine: could not open the device's stream\n";
        return unexpected(kExitFailed);
    }
    return OpenOutput{std::move(*host), std::move(*found), std::move(mixer)};
}

}  // namespace velmora::engine_tool
