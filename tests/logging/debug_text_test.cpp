/*
 * Compares the quoted debug form of a text with its exact expected spelling, from plain names to
 * control characters and UTF-8.
 */
#include "logging/debug_text.hpp"

#include <gtest/gtest.h>

namespace velmora::logging {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    // The text with a NUL inside is built with its length of 7, since a plain literal would end at
    // the NUL.
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"", R"("")"},
        {"zone-1", R"("zone-1")"},
        {"Say \"hi\"", R"("Say \"hi\"")"},
        {R"(C:\songs)", R"("C:\\songs")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
        {"Caf\xc3\xa9 \xe2\x99\xab", "\"Caf\xc3\xa9 \xe2\x99\xab\""},  // kept as written
    };
    for (const auto& each : cases) {
        EXPECT_EQ(debug_quoted(each.text), each.shown) << each.shown;
    }
}

}  // namespace
}  // namespace velmora::logging
