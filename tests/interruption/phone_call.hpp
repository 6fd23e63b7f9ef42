#pragma once
// A phone call on the sound server, as role-cork policies see one: its start
// must reach the interruption queue as began, its end as ended-with-resume.

#include <gtest/gtest.h>

#include <chrono>

#include "interruption/interruption_handler.hpp"
#include "runtime/channel.hpp"
#include "support/pulse_tools.hpp"

namespace velmora::test {

inline void expect_phone_call_round_trip(runtime::Receiver<interruption::InterruptionType>& rx) {
    PhoneStream phone;
    const auto began = rx.blocking_receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(began) << "no cork request within 5 s";
    EXPECT_EQ(*began, interruption::InterruptionType::began());
    phone.end();
    const auto ended = rx.blocking_receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "no uncork request within 5 s";
    EXPECT_EQ(*ended, interruption::InterruptionType::ended(true));
}

}  // namespace velmora::test
