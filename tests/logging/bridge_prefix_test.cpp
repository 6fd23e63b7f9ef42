#include <gtest/gtest.h>

#include <regex>

#include "logging/crash_report_bridge.hpp"

namespace velmora::logging {
namespace {

// The rule the bridge follows, written as the regular expression itself.
std::string by_regex(const std::string& line) {
    static const std::regex pattern(R"(\[.*\] (.*))");
    return std::regex_replace(line, pattern, "$1", std::regex_constants::format_first_only);
}

TEST(BridgePrefix, RemovesTheBracketedPrefixExactlyAsThePatternDoes) {
    struct Case {
        std::string line;
        std::string stripped;
    };
    const Case cases[] = {
        {"[2026-12-17][03:44:18][velmora_desktop_lib::song][INFO] Loading song", "Loading song"},
        // A "] " inside the message: everything up to the last one of the line goes.
        {"[2026-12-17][03:44:18][t][WARN] zone [a] b] c", "c"},
        {"[2026-12-17][03:44:18][t][INFO] ends with ]", "ends with ]"},
        // Several lines: only the first line's prefix is removed.
        {"[2026-12-17][03:44:18][t][ERROR] first] x\nsecond] y\nthird", "x\nsecond] y\nthird"},
        {"[2026-12-17][03:44:18][t][ERROR] first\r\n[a] b", "first\r\n[a] b"},
        // No match on the first line: the first later line with one is changed.
        {"no prefix [here]\n[x] y", "no prefix [here]\ny"},
        {"text before [x] after", "text before after"},
        {"no brackets at all", "no brackets at all"},
        {"[unclosed", "[unclosed"},
        {"] [x]", "] [x]"},
        {"[] ", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(strip_line_prefix(each.line), each.stripped) << each.line;
        EXPECT_EQ(strip_line_prefix(each.line), by_regex(each.line)) << each.line;
    }
}

TEST(BridgePrefix, BridgeLineNamesTheTarget) {
    EXPECT_EQ(bridge_line("velmora_desktop_lib::orchestrator",
                          "[d][t][velmora_desktop_lib::orchestrator][ERROR] Boom"),
              "[velmora_desktop_lib::orchestrator] Boom");
}

}  // namespace
}  // namespace velmora::logging
