/*
 * Checks that Result holds either a value or an error message, and that Status does the same
 * without a value.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Result<int> parse_positive(int value) {
    // Zero is refused along with negative numbers.
    if (value <= 0) {
        return error("not positive: " + std::to_string(value));
    }
    return value;
}

TEST(Result, CarriesValueOrError) {
    auto good = parse_positive(3);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);

    auto bad = parse_positive(-1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not positive: -1");
    EXPECT_EQ(bad.value_or(7), 7);
}

// Value and message are both text here, so only the error() wrapper marks a failure.
TEST(Result, StringValueIsNotMistakenForError) {
    Result<std::string> text = std::string("hello");
    ASSERT_TRUE(text.ok());
    Result<std::string> failed = error("boom");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "boom");
}

TEST(Result, VoidStatus) {
    // A default-constructed Status means success.
    Status fine;
    EXPECT_TRUE(fine.ok());
    Status broken = error("disk full");
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "disk full");
}

}  // namespace
}  // namespace velmora
