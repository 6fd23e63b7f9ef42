#pragma once
// The line of standard output and the log file:
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", time in UTC.

#include <memory>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

namespace velmora::logging {

std::unique_ptr<spdlog::formatter> make_line_formatter();

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_text(spdlog::level::level_enum level);

}  // namespace velmora::logging
