#pragma once
// A phone call on the sound server, as role-cork policies see one: its start
// must reach the interruption queue as began, its end as ended-with-resume.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "interruption/interruption_handler.hpp"
#include "runtime/channel.hpp"
#include "support/pulse_tools.hpp"
#include "support/time_scale.hpp"

namespace velmora::test {

// What the sound server holds when a request does not come: its streams
// (roles, corked or not) and its cork modules.
inline std::string sound_server_streams() {
    return command_output(
        "pactl list sink-inputs | grep -E 'Sink Input|Corked|media.role|application.name'; "
        "pactl list modules short | grep role-cork");
}

inline void expect_phone_call_round_trip(runtime::Receiver<interruption::InterruptionType>& rx) {
    PhoneStream phone;
    const auto began = rx.blocking_receive_for(kEventDeadline);
    ASSERT_TRUE(began) << "no cork request in time\n" << sound_server_streams();
    EXPECT_EQ(*began, interruption::InterruptionType::began());
    phone.end();
    const auto ended = rx.blocking_receive_for(kEventDeadline);
    ASSERT_TRUE(ended) << "no uncork request in time\n" << sound_server_streams();
    EXPECT_EQ(*ended, interruption::InterruptionType::ended(true));
}

}  // namespace velmora::test
