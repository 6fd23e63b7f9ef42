#pragma once
// A phone call on the sound server, as role-cork policies see one: its start
// must reach the interruption queue as began, its end as ended-with-resume.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "interruption/interruption_handler.hpp"
#include "runtime/channel.hpp"
#include "support/eventually.hpp"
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

// Whether a music stream on the server is corked (the listener's session stream).
inline bool music_stream_corked() {
    return command_output(
               "pactl list sink-inputs | awk '/^Sink Input/ {corked = 0} "
               "/Corked: yes/ {corked = 1} "
               "/media.role = \"music\"/ && corked {n++} END {print n + 0}'") != "0";
}

inline void expect_phone_call_round_trip(runtime::Receiver<interruption::InterruptionType>& rx) {
    PhoneStream phone;
    const auto began = rx.blocking_receive_for(kEventDeadline);
    ASSERT_TRUE(began) << "no cork request in time\n" << sound_server_streams();
    EXPECT_EQ(*began, interruption::InterruptionType::began());
    // The call ends once the music stream has corked itself: the server sends the uncork
    // request only to a corked stream, so a call that ends before the stream's own cork
    // reaches the server leaves it corked with no request to come.
    ASSERT_TRUE(eventually([] { return music_stream_corked(); })) << sound_server_streams();
    phone.end();
    const auto ended = rx.blocking_receive_for(kEventDeadline);
    ASSERT_TRUE(ended) << "no uncork request in time\n" << sound_server_streams();
    EXPECT_EQ(*ended, interruption::InterruptionType::ended(true));
}

}  // namespace velmora::test
