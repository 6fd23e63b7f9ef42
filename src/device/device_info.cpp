#include "device/device_info.hpp"

#include <array>
#include <cstdio>

namespace velmora::device {

nlohmann::ordered_json to_json(const DeviceInfo& info) {
    nlohmann::ordered_json object;
    object["id"] = info.id;
    object["host_id"] = info.host_id;
    object["rodio_device_index"] = info.rodio_device_index;
    object["rodio_device_name"] = info.rodio_device_name;
    object["device_name"] = info.device_name;
    object["channels"] = info.channels;
    return object;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    std::array<char, 12> escaped{};
                    std::snprintf(escaped.data(), escaped.size(), "\\u{%x}",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped.data();
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string to_string(const DeviceInfo& info) {
    return "DeviceInfo { id: " + quoted(info.id) + ", host_id: " + quoted(info.host_id) +
           ", rodio_device_index: " + std::to_string(info.rodio_device_index) +
           ", rodio_device_name: " + quoted(info.rodio_device_name) +
           ", device_name: " + quoted(info.device_name) +
           ", channels: " + std::to_string(info.channels) + " }";
}

}  // namespace velmora::device
