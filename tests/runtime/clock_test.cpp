/*
 * Checks that ManualClock moves only through advance() and that the system clock follows real
 * time. Sleepers may be coroutines or threads, and sleepers() tells how many are waiting. Tests
 * with another thread poll that count before they advance or cancel, because a sleep that starts
 * after an advance would count from the later time.
 */
#include "runtime/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/run_support.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenAdvancedAndInDeadlineOrder) {
    asio::io_context context;
    ManualClock clock;
    const auto steady_start = clock.now_steady();
    const auto system_start = clock.now_system();

    std::vector<int> woke;
    // Started out of deadline order, with one deadline twice, so waking in start order would be
    // noticed.
    for (int ms : {300, 100, 200, 100}) {
        asio::co_spawn(
            context,
            [&, ms]() -> asio::awaitable<void> {
                co_await clock.sleep_for(std::chrono::milliseconds(ms));
                woke.push_back(ms);
            },
            asio::detached);
    }
    // Runs each coroutine up to its sleep without blocking.
    context.poll();
    EXPECT_EQ(clock.sleepers(), 4u);
    EXPECT_TRUE(woke.empty());

    clock.advance(150ms);
    context.poll();
    EXPECT_EQ(woke, (std::vector<int>{100, 100}));

    // Total time is now 150 + 1000 = 1150 ms, past both remaining deadlines; 200 must still wake
    // before 300.
    clock.advance(1s);
    context.run();
    EXPECT_EQ(woke, (std::vector<int>{100, 100, 200, 300}));
    EXPECT_EQ(clock.now_steady() - steady_start, 1150ms);
    EXPECT_EQ(clock.now_system() - system_start, 1150ms);
}

TEST(ManualClock, CancelledSleepLeaves) {
    ThreadPool pool("clock-test", 1);
    ManualClock clock;
    // Nobody advances this clock, so the sleep can end only by cancellation.
    auto sleep = testing::spawn_cancellable(pool.executor(), clock.sleep_for(5s));
    while (clock.sleepers() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    sleep.cancel();
    EXPECT_FALSE(sleep.result.get().has_value());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, ASleepingThreadWakesOnlyOnceItsTimeHasCome) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleep(500ms);
        woke = true;
    });
    while (clock.sleepers() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    clock.advance(499ms);
    EXPECT_EQ(clock.sleepers(), 1u);  // still asleep: 1 ms short
    clock.advance(1ms);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClock, SleepsOnRealTime) {
    auto clock = system_clock();
    const auto before = clock->now_steady();
    testing::run_here(clock->sleep_for(2ms));
    EXPECT_GE(clock->now_steady() - before, 2ms);
    clock->sleep(2ms);
    // Measured from the same start, so both sleeps add up: 2 + 2 = 4 ms.
    EXPECT_GE(clock->now_steady() - before, 4ms);
}

}  // namespace
}  // namespace velmora::runtime
