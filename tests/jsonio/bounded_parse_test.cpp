/*
 * Holds the bounded JSON parser to its limit of 64 levels from both sides, then checks its error
 * texts and the variant that keeps key order. Two helpers build text of an exact depth, so that 64
 * and 65 differ by one level only.
 */
#include "jsonio/bounded_parse.hpp"

#include <gtest/gtest.h>

namespace velmora::jsonio {
namespace {

// A depth of 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives {"a":{"a":1}}; the number inside adds no level.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(depth, '}');
}

TEST(BoundedParse, TakesValuesUpToTheLimit) {
    // The third text has brackets inside a string, which must not count as nesting.
    for (const auto& text :
         {nested_arrays(64), nested_objects(64), std::string("[\"[[[[\", {}]"), std::string("3")}) {
        auto parsed = parse_bounded(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->dump(), nlohmann::json::parse(text).dump());
    }
}

TEST(BoundedParse, RefusesDeeperValuesWithoutBuildingThem) {
    for (const auto& text : {nested_arrays(65), nested_objects(65), nested_arrays(100000),
                             "{\"cmd\":\"play\",\"args\":" + nested_arrays(100000) + "}"}) {
        auto parsed = parse_bounded(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), "JSON nested deeper than 64 levels");
        EXPECT_FALSE(parse_bounded_ordered(text));
    }
}

TEST(BoundedParse, NamesASyntaxError) {
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul"}) {
        auto parsed = parse_bounded(text);
        ASSERT_FALSE(parsed) << text;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(parsed.error().rfind("invalid JSON: ", 0), 0u) << parsed.error();
    }
}

TEST(BoundedParse, KeepsKeyOrderWhenAsked) {
    auto parsed = parse_bounded_ordered(R"({"b":1,"a":2})");
    ASSERT_TRUE(parsed);
    // A plain nlohmann::json sorts its keys and would write "a" first.
    EXPECT_EQ(parsed->dump(), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace velmora::jsonio
