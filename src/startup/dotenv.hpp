#pragma once
// The `.env` file: KEY=value lines for the few settings the program reads.

#include <filesystem>
#include <optional>
#include <span>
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

// The variables a `.env` may give: those the program itself reads. Anything
// else in the file (LD_PRELOAD, WEBKIT_*, VELMORA_UPDATER_CA_FILE: what
// changes where code or trust comes from) is ignored.
inline constexpr std::string_view kDotenvVariables[] = {"VITE_SENTRY_DSN", "VITE_APP_ENV"};

// Loads the nearest `.env` from `start` upwards and keeps the values of the
// `allowed` variables for get_env_variable(), replacing what an earlier load
// kept. They are never put into the process environment, which every
// process the program starts (the web view's among them) inherits. A
// missing, unreadable or malformed file is ignored.
void load_dotenv(const std::filesystem::path& start,
                 std::span<const std::string_view> allowed = kDotenvVariables);

// The value of a variable: the environment's when set there, else the loaded
// `.env`'s; empty text when neither has it or it is not valid UTF-8.
std::string get_env_variable(const std::string& name);

}  // namespace velmora::startup
