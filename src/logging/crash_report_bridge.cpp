/*
 * Passes log messages on to crash reporting. sink_it_ formats a message, drops the line ending,
 * has bridge_line swap the bracketed prefix for the logger's name, and then sends an event or a
 * breadcrumb. The base sink holds its mutex during sink_it_, so nothing called from there may log
 * back into this sink.
 */
#include "logging/crash_report_bridge.hpp"

#include "crash_report/crash_report.hpp"

namespace velmora::logging {
namespace {

// Line terminators of the pattern's "." (ECMAScript): "\n" and "\r".
std::size_t line_end(std::string_view text, std::size_t from) {
    const auto end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string strip_line_prefix(std::string_view line) {
    // A "[" with no "] " after it on its line is passed over for the next one: "a [b\n[c] d"
    // becomes "a [b\nd".
    for (auto open = line.find('['); open != std::string_view::npos;
         open = line.find('[', open + 1)) {
        const auto end = line_end(line, open);
        // The greedy ".*" runs to the last "] " of the line after the "[".
        const auto close = line.substr(0, end).rfind("] ");
        // The search also covers the text before the "[", so in "x] [y" it finds a "] " that comes
        // too early.
        if (close == std::string_view::npos || close <= open) {
            continue;
        }
        std::string out(line.substr(0, open));
        // Brackets in the message count as well: "[t][INFO] got [a] b" leaves only "b".
        out.append(line.substr(close + 2));
        return out;
    }
    return std::string(line);
}

std::string bridge_line(std::string_view target, std::string_view formatted_line) {
    std::string out = "[";
    out.append(target);
    out.append("] ");
    out.append(strip_line_prefix(formatted_line));
    return out;
}

void CrashReportBridge::sink_it_(const spdlog::details::log_msg& msg) {
    using spdlog::level::level_enum;
    // "off" is the highest level value, so the lower bound alone would let it through. Testing
    // is_active() here also saves formatting lines nobody receives.
    if (msg.level < level_enum::info || msg.level == level_enum::off ||
        !crash_report::is_active()) {
        return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    std::string text = bridge_line(target, line);
    // Critical lies above err and is sent as Error too.
    if (msg.level >= level_enum::err) {
        crash_report::capture_message(std::move(text), crash_report::Level::Error,
                                      std::string(target));
        return;
    }
    crash_report::Breadcrumb crumb;
    crumb.type = "log";
    crumb.category = std::string(target);
    crumb.message = std::move(text);
    crumb.level =
        msg.level == level_enum::warn ? crash_report::Level::Warning : crash_report::Level::Info;
    crash_report::add_breadcrumb(std::move(crumb));
}

}  // namespace velmora::logging
