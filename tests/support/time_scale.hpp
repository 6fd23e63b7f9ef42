#pragma once
// Response bounds that tests check ("stop answers within a second") hold for
// the product as built for use; sanitized builds run several times slower, so
// they stretch the bounds by a build-wide factor.

#include <chrono>

#ifndef VELMORA_TEST_TIME_SCALE
#define VELMORA_TEST_TIME_SCALE 1
#endif

namespace velmora::test {

inline constexpr int kTimeScale = VELMORA_TEST_TIME_SCALE;

// How long a test waits for an event that must come (a reply, a state, a
// request): generous, for a slow and busy machine; the wait ends as soon as
// the event comes. Short windows stay only where a test checks that nothing
// happens.
inline constexpr std::chrono::seconds kEventDeadline = std::chrono::seconds(30) * kTimeScale;

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> bound) {
    return bound * kTimeScale;
}

}  // namespace velmora::test
