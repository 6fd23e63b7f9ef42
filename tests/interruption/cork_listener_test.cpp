// The sound server's cork requests, in the test environment's own PulseAudio:
// with module-role-cork loaded, a stream of role "phone" corks the streams of
// role "music", and its end uncorks them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "interruption/interruption_manager.hpp"
#include "interruption/phone_call.hpp"
#include "support/pulse_tools.hpp"

namespace velmora::interruption {
namespace {

using namespace std::chrono_literals;

// Each test holds a RoleCork of its own, made in SetUp and dropped in TearDown. Without
// PULSE_SERVER the test is skipped, not failed.
class CorkListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) {
            GTEST_SKIP()
                << "PULSE_SERVER is not set: start the test environment (scripts/test-env.sh)";
        }
        cork_ = std::make_unique<test::RoleCork>();
        ASSERT_TRUE(cork_->loaded()) << "module-role-cork could not be loaded";
    }
    // GoogleTest runs this even after a skip or a failed assertion in SetUp. The pointer may then
    // be null, and resetting it does nothing.
    void TearDown() override { cork_.reset(); }
    std::unique_ptr<test::RoleCork> cork_;
};

TEST_F(CorkListenerTest, APhoneStreamInterruptsAndItsEndResumes) {
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    InterruptionManager manager(std::move(tx), {&center, true});
    manager.init();
    EXPECT_NE(test::command_output("pactl list sink-inputs | grep -c 'media.role = \"music\"'"),
              "0")
        << "the session stream is open with role music";

    test::expect_phone_call_round_trip(rx);
}

// A plain TEST, not one of the fixture, so it runs without a sound server as well.
TEST(CorkListener, WithoutASoundServerTheManagerStillFollowsNotifications) {
    ::setenv("PULSE_SERVER_SAVED", std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "",
             1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server", 1);
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    {
        // The inner block ends the manager while PULSE_SERVER still names the missing socket,
        // before the variable is put back.
        InterruptionManager manager(std::move(tx), {&center, true});
        manager.init();
        post_interruption_began(center);
        // The receive does not wait, so the message must be queued by the time the post returns.
        EXPECT_EQ(rx.try_receive(), InterruptionType::began());
    }
    // The environment belongs to the whole process, so later tests would otherwise look for the
    // missing server.
    const std::string saved = std::getenv("PULSE_SERVER_SAVED");
    if (saved.empty()) {
        ::unsetenv("PULSE_SERVER");
    } else {
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace velmora::interruption
