/*
 * Builds the formatter for log lines from an spdlog pattern, in which a custom flag, LevelFlag,
 * writes the level name that level_text returns.
 */
#include "logging/line_format.hpp"

#include <spdlog/pattern_formatter.h>

namespace velmora::logging {
namespace {

// spdlog's own level names are lower case and say "warning".
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto text = level_text(msg.level);
        dest.append(text.data(), text.data() + text.size());
    }
    // spdlog clones the flags when it clones the formatter; this one holds no state, so a new
    // object will do.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

}  // namespace

std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        // Takes err and critical, which therefore look alike in the log.
        default:
            return "ERROR";
    }
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be added before the pattern is set, because set_pattern compiles the pattern
    // with the flags known at that moment.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

}  // namespace velmora::logging
