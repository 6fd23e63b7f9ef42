/*
 * Reads typed arguments out of the JSON the page sends with a plugin command. Each reader checks
 * before it converts and returns either the value or one error text naming key, command and
 * expected form, so a command can pass that text straight to reject().
 */
#include <limits>

#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

std::string invalid(const char* key, const char* command, const std::string& expected) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: expected " +
           expected;
}

}  // namespace

Result<std::string> string_arg(const nlohmann::json& args, const char* key, const char* command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return error(invalid(key, command, "a string"));
    }
    return args[key].get<std::string>();
}

Result<std::uint64_t> number_arg(const nlohmann::json& args, const char* key, const char* command) {
    // A value such as 5.0 or -1 is not unsigned and is refused; 4294967295 is the largest let
    // through, so callers may narrow the result to 32 bits.
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_unsigned() ||
        args[key].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return error(invalid(key, command, "a non-negative integer below 2^32"));
    }
    return args[key].get<std::uint64_t>();
}

// An absent key gives `fallback`, which is not range-checked; a null value is refused. `max` must
// not be negative, as it is also compared as unsigned. With -5 to 10, a parsed 7 takes the
// unsigned branch, -3 the signed one, and 2.0 neither.
Result<std::int64_t> integer_arg(const nlohmann::json& args, const char* key, const char* command,
                                 std::int64_t min, std::int64_t max, std::int64_t fallback) {
    if (args.is_object() && !args.contains(key)) {
        return fallback;
    }
    const std::string expected =
        "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (!args.is_object()) {
        return error(invalid(key, command, expected));
    }
    const auto& value = args[key];
    // Checked in the number's own type: converting first is where an
    // out-of-range double or a huge unsigned goes wrong.
    const bool fits = (value.is_number_unsigned() &&
                       value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
                       static_cast<std::int64_t>(value.get<std::uint64_t>()) >= min) ||
                      (value.is_number_integer() && !value.is_number_unsigned() &&
                       value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max);
    if (!fits) {
        return error(invalid(key, command, expected));
    }
    return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                      : value.get<std::int64_t>();
}

}  // namespace velmora::shell::plugins
