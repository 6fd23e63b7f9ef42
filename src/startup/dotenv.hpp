#pragma once
// The `.env` file: KEY=value lines loaded into the process environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velmora::startup {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Parses `KEY=value` lines: blank lines and "#" comments are skipped, an
// optional leading "export " is allowed, values may be bare (trailing " #"
// comment removed, blanks trimmed), 'single-quoted' (taken as written) or
// "double-quoted" (with \n, \t, \", \\ escapes). Any other line is an error.
Result<EnvEntries> parse_dotenv(std::string_view text);

// The `.env` in `start` or in its nearest parent directory that has one.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the nearest `.env` from `start` upwards; variables already set keep
// their values. A missing, unreadable or malformed file is ignored.
void load_dotenv(const std::filesystem::path& start);

// The value of an environment variable, or empty text when it is unset or
// not valid UTF-8.
std::string get_env_variable(const std::string& name);

}  // namespace velmora::startup
