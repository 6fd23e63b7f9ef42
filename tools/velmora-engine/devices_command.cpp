// velmora-engine devices: the device list as the page sees it, one JSON array.

#include <iostream>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "output_device.hpp"

namespace velmora::engine_tool {

// Standard output gets its single JSON line on success alone. A failure writes to standard error
// instead, so a reader of the output never has to tell a message from the list.
int run_devices(std::span<const std::string> args) {
    if (!args.empty()) {
        std::cerr << "velmora-engine: devices takes no arguments\n";
        return kExitUsage;
    }
    auto host = connect_host();
    if (!host) {
        std::cerr << "velmora-engine: " << host.error() << "\n";
        return kExitFailed;
    }
    auto devices = list_devices(**host);
    if (!devices) {
        std::cerr << "velmora-engine: " << devices.error() << "\n";
        return kExitFailed;
    }
    // An explicit array, so that an empty device list prints [] and not null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : *devices) {
        list.push_back(device::to_json(entry.info()));
    }
    std::cout << list.dump() << std::endl;
    return kExitOk;
}

}  // namespace velmora::engine_tool
