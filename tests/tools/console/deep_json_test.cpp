// Input nested far deeper than any command needs must be refused with an
// answer, and the console must go on serving.

#include <gtest/gtest.h>

#include <string>

#include "tools/console/console_fixture.hpp"

namespace velmora::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(ConsoleTest, ArgumentsNestedAHundredThousandLevelsGetAnErrorAndServingGoesOn) {
    const std::size_t depth = 100000;
    console_->write_line(R"({"id":"deep","cmd":"pause","args":{"params":)" +
                         std::string(depth, '[') + std::string(depth, ']') + "}}");
    std::size_t from = 0;
    auto refused =
        console_->wait_for([](const json& l) { return l.contains("error") && !l.contains("ok"); },
                           from, test::kEventDeadline);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["error"], "JSON nested deeper than 64 levels");

    auto speakers = ok("get_speakers");
    EXPECT_TRUE(speakers.is_array()) << speakers.dump();
    EXPECT_EQ(console_->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
