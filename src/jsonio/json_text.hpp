#pragma once
// Small JSON helpers shared by every writer and reader that faces the page:
// 32-bit floats in their shortest form, and how a JSON value is named in a
// reader's failure text.

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::jsonio {

// The JSON value that writes `value` in the shortest decimal form that reads
// back as the same 32-bit float (0.1f is written 0.1, 1.0f as 1.0); null when
// the value is not finite.
nlohmann::ordered_json float_value(float value);

// How a reader names the value it found: "null", "boolean `true`",
// "integer `-1`", "floating point `1234.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

// "invalid type: <found>, expected <wanted>"
std::string invalid_type(const nlohmann::json& found, const std::string& wanted);

}  // namespace velmora::jsonio
