/*
 * Checks how numbers are written as JSON and how a value of the wrong type is described in an
 * error message. Both parts are tables of a value and its exact text.
 */
#include "jsonio/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::jsonio {
namespace {

// Widened to a double, 0.1F would be written as 0.10000000149011612; the shortest text that still
// names the same float is "0.1".
TEST(FloatValue, WritesTheShortestFormOfA32BitFloat) {
    struct Case {
        float value;
        const char* written;
    };
    const Case cases[] = {
        {1.0F, "1.0"},     {0.5F, "0.5"},           {0.1F, "0.1"},    {0.0F, "0.0"},
        {0.7F, "0.7"},     {0.333333F, "0.333333"}, {1e-7F, "1e-07"}, {123456.78F, "123456.78"},
        {-0.25F, "-0.25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_value(c.value).dump(), c.written) << c.value;
    }
}

// JSON has no way to write NaN or an infinity, so these become null.
TEST(FloatValue, NonFiniteIsNull) {
    EXPECT_TRUE(float_value(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(float_value(std::numeric_limits<float>::infinity()).is_null());
    EXPECT_TRUE(float_value(-std::numeric_limits<float>::infinity()).is_null());
}

TEST(DescribeFound, NamesEveryKind) {
    using nlohmann::json;
    struct Case {
        json value;
        const char* text;
    };
    // Signed and unsigned numbers are both called integer. Floating point values keep a decimal
    // point and are written without an exponent, so 1.5e-7 becomes 0.00000015 and 2.0 stays apart
    // from the integer 2.
    const Case cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(-1), "integer `-1`"},
        {json(65536U), "integer `65536`"},
        {json(1234.5), "floating point `1234.5`"},
        {json(2.0), "floating point `2.0`"},
        {json(1e39), "floating point `1000000000000000000000000000000000000000.0`"},
        {json(1.5e-7), "floating point `0.00000015`"},
        {json(-0.25), "floating point `-0.25`"},
        {json("1"), "string \"1\""},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_found(c.value), c.text);
    }
    EXPECT_EQ(invalid_type(json("1"), "f32"), "invalid type: string \"1\", expected f32");
}

}  // namespace
}  // namespace velmora::jsonio
