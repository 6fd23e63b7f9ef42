/*
 * Renders a device record in two forms, JSON and a one-line debug text; each function names the
 * fields by hand, so a new field has to be added to both.
 */
#include "device/device_info.hpp"
#include "logging/debug_text.hpp"

#include <array>
#include <cstdio>

namespace velmora::device {

nlohmann::ordered_json to_json(const DeviceInfo& info) {
    // An ordered_json keeps keys in the order they are first assigned, so the assignments below
    // fix the key order.
    nlohmann::ordered_json object;
    object["id"] = info.id;
    object["host_id"] = info.host_id;
    object["rodio_device_index"] = info.rodio_device_index;
    object["rodio_device_name"] = info.rodio_device_name;
    object["device_name"] = info.device_name;
    object["channels"] = info.channels;
    return object;
}

std::string to_string(const DeviceInfo& info) {
    return "DeviceInfo { id: " + logging::debug_quoted(info.id) +
           ", host_id: " + logging::debug_quoted(info.host_id) +
           ", rodio_device_index: " + std::to_string(info.rodio_device_index) +
           ", rodio_device_name: " + logging::debug_quoted(info.rodio_device_name) +
           ", device_name: " + logging::debug_quoted(info.device_name) +
           ", channels: " + std::to_string(info.channels) + " }";
}

}  // namespace velmora::device
