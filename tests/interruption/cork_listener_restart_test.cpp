// The cork listener across a restart of the sound server, on a PulseAudio
// server of the test's own: the session stream comes back with the
// connection, and cork requests reach the orchestrator's queue again.

#include <gtest/gtest.h>

#include "interruption/interruption_manager.hpp"
#include "interruption/phone_call.hpp"
#include "support/eventually.hpp"
#include "support/private_pulse.hpp"
#include "support/pulse_tools.hpp"

namespace velmora::interruption {
namespace {

using namespace std::chrono_literals;

int music_streams(const test::PrivatePulse& pulse) {
    const auto listed = pulse.pactl("list sink-inputs");
    int count = 0;
    for (auto at = listed.find("media.role = \"music\""); at != std::string::npos;
         at = listed.find("media.role = \"music\"", at + 1)) {
        ++count;
    }
    return count;
}

TEST(CorkListenerRestart, TheSessionStreamComesBackWithTheServer) {
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.start());
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    InterruptionManager manager(std::move(tx), {&center, true});
    manager.init();
    ASSERT_EQ(music_streams(pulse), 1);

    pulse.kill();
    ASSERT_TRUE(pulse.start());
    EXPECT_TRUE(test::eventually([&] { return music_streams(pulse) == 1; }))
        << "the session stream is open again after the reconnect";

    test::RoleCork cork;
    ASSERT_TRUE(cork.loaded());
    test::expect_phone_call_round_trip(rx);
}

}  // namespace
}  // namespace velmora::interruption
