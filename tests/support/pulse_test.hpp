#pragma once
// Tests that play on the test environment's PulseAudio server: they skip with
// a clear message when it is not up, and get one connection to it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "audio/pulse_host.hpp"

namespace velmora::test {

inline bool have_pulse() {
    return std::getenv("PULSE_SERVER") != nullptr;
}

#define VELMORA_REQUIRE_PULSE()                                            \
    if (!::velmora::test::have_pulse())                                    \
    GTEST_SKIP() << "PULSE_SERVER is not set: start the test environment " \
                    "(eval \"$(scripts/test-env.sh start)\")"

class PulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMORA_REQUIRE_PULSE();
        auto connected = audio::PulseHost::connect("velmora-test");
        ASSERT_TRUE(connected) << connected.error();
        host_ = std::move(connected).value();
    }

    std::unique_ptr<audio::PulseHost> host_;
};

}  // namespace velmora::test
