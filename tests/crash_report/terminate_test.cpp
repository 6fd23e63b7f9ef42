#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "support/crash_endpoint.hpp"

namespace {

TEST(TerminateHandler, ReportsTheFailureAsFatalBeforeTheProcessEnds) {
    velmora::testing::CrashEndpoint endpoint;
    const std::string command = std::string(VELMORA_BINARY_DIR) +
                                "/tests/crash_report/crash_probe '" + endpoint.dsn() +
                                "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGABRT))
        << "status " << status;
    ASSERT_TRUE(endpoint.wait_for(1));
    const auto events = endpoint.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "escaped a plain thread");
}

}  // namespace
