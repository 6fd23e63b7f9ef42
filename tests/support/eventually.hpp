#pragma once
// Waits for a condition that no event announces (a thread count, a listing
// of the sound server), checking it every 20 ms until a deadline.

#include <chrono>
#include <functional>
#include <thread>

#include "support/time_scale.hpp"

namespace velmora::test {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = kEventDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace velmora::test
