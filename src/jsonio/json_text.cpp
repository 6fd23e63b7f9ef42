#include "jsonio/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace velmora::jsonio {
namespace {

std::string shortest_fixed(double value) {
    std::array<char, 512> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc{}) {
        return std::to_string(value);
    }
    std::string text(buffer.data(), end);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

nlohmann::ordered_json float_value(float value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    // The shortest text of the float, read back as a double, is a double whose
    // own shortest text is that same text: the JSON writer then prints it.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        return static_cast<double>(value);
    }
    *end = '\0';
    return std::strtod(buffer.data(), nullptr);
}

std::string describe_found(const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::null:
            return "null";
        case value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case value_t::number_float:
            return "floating point `" + shortest_fixed(value.get<double>()) + "`";
        case value_t::string:
            return "string \"" + value.get<std::string>() + "\"";
        case value_t::array:
            return "sequence";
        case value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

std::string invalid_type(const nlohmann::json& found, const std::string& wanted) {
    return "invalid type: " + describe_found(found) + ", expected " + wanted;
}

}  // namespace velmora::jsonio
