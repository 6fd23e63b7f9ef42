#pragma once
// The log output that feeds crash reporting: Error lines become events,
// Warn and Info lines breadcrumbs of type "log", Debug and Trace nothing.

#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace velmora::logging {

// Removes the bracketed prefix of a formatted line, exactly as replacing the
// first match of "\[.*\] (.*)" by its capture would: from the first "[" that
// has a later "] " on its line up to the last "] " of that line. Later lines
// and a text without a match pass unchanged.
std::string strip_line_prefix(std::string_view line);

// "[" target "] " followed by the line without its prefix.
std::string bridge_line(std::string_view target, std::string_view formatted_line);

class CrashReportBridge final : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
};

}  // namespace velmora::logging
