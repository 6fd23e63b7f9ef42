#pragma once
// Parsing JSON that comes from outside the program (the page, the console,
// store files, the update manifest). Values nested deeper than a small limit
// are refused before a tree is built: copying, printing or comparing such a
// value recurses once per level and would run off the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora::jsonio {

inline constexpr std::size_t kMaxJsonDepth = 64;

// True when `text` opens more than `max_depth` arrays or objects inside one
// another before any syntax error.
bool nested_deeper_than(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// "JSON nested deeper than <max_depth> levels"
std::string too_deep_error(std::size_t max_depth = kMaxJsonDepth);

// Errors: "JSON nested deeper than 64 levels", or "invalid JSON: <why>".
Result<nlohmann::json> parse_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text,
                                                     std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmora::jsonio
