/*
 * Prepares numbers and failure texts for JSON readers and writers. float_value goes from float to
 * text and back to a double, so that the writer prints few digits. invalid_type builds its message
 * on describe_found, which uses shortest_fixed for floating point values. The functions share no
 * state.
 */
#include "jsonio/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora::jsonio {
namespace {

// The shortest digits that read back as `value`, written without an exponent
// (1e39 is written 1000000000000000000000000000000000000000.0) and always
// with a fraction.
std::string shortest_fixed(double value) {
    std::array<char, 64> buffer{};
    // Without a precision, to_chars picks the fewest digits that read back exactly. The scientific
    // form has a fixed shape to take apart: 1234.5 becomes 1.2345e+03.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific);
    if (ec != std::errc{}) {
        return std::to_string(value);
    }
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    // stoi accepts the plus sign, so "+03" gives 3.
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    // The decimal point sits after the first digit, moved by the exponent.
    const int point = 1 + exponent;
    std::string whole;
    std::string fraction;
    // Three places for the point. 0.00125 has digits 125 and point -2, so two zeros go before the
    // digits. 1500 has digits 15 and point 4, so two zeros go after them. 1234.5 has digits 12345
    // and point 4, which splits them into 1234 and 5.
    if (point <= 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(point));
        fraction = digits.substr(static_cast<std::size_t>(point));
    }
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    // A whole number has an empty fraction and gets "0", so 3 is written 3.0 and still shows as
    // floating point.
    return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

}  // namespace

nlohmann::ordered_json float_value(float value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    // The shortest text of the float, read back as a double, is a double whose
    // own shortest text is that same text: the JSON writer then prints it.
    std::array<char, 64> buffer{};
    // A plain cast of 0.1f would give 0.10000000149011612; going through the text "0.1" gives the
    // double 0.1.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        return static_cast<double>(value);
    }
    *end = '\0';
    // strtod needs the terminating zero set just above, since to_chars writes none.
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
        // Kept apart from the signed case: values above the signed 64-bit maximum would come out
        // negative there.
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
        // Reached by binary and discarded values.
        default:
            return "unknown";
    }
}

std::string invalid_type(const nlohmann::json& found, const std::string& wanted) {
    return "invalid type: " + describe_found(found) + ", expected " + wanted;
}

}  // namespace velmora::jsonio
