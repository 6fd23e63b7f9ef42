#pragma once
// How the page sees an output device (inside the speaker answers).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::device {

struct DeviceInfo {
    std::string id;
    std::string host_id;
    std::int32_t rodio_device_index = 0;
    std::string rodio_device_name;
    std::string device_name;
    std::uint16_t channels = 0;

    bool operator==(const DeviceInfo&) const = default;
};

// The six keys in declaration order.
nlohmann::ordered_json to_json(const DeviceInfo& info);

// Debug text for log lines:
// DeviceInfo { id: "…", host_id: "…", rodio_device_index: 0, rodio_device_name: "…",
// device_name: "…", channels: 2 }
std::string to_string(const DeviceInfo& info);

}  // namespace velmora::device
