#pragma once
// Time as the program's rules see it, injectable so that time-based rules
// (a 5 s stall, a 500 ms watch, a download's retry time-out) can be tested
// without waiting.
//
// The one clock of the program: coroutines (a download watch) sleep on it
// with sleep_for, plain threads with sleep.
//
// SystemClock reads the real clocks, sleeps a coroutine on a timer of the
// caller's executor and a thread in the kernel. ManualClock stands still until
// a test advances it; its sleepers wake, in deadline order, on their own
// executors (coroutines) or their own threads. Every member may be called from
// any thread; sleep_for only from a coroutine.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/completion.hpp"

namespace velmora::runtime {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now_steady() const = 0;
    virtual std::chrono::system_clock::time_point now_system() const = 0;
    // Returns once `duration` has passed on this clock; cancellable.
    virtual asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) = 0;
    // Blocks the calling thread until `duration` has passed on this clock.
    virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// Tests may derive from it to step one kind of sleep themselves.
class SystemClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now_steady() const override;
    std::chrono::system_clock::time_point now_system() const override;
    asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override;
    void sleep(std::chrono::nanoseconds duration) override;
};

// The process's real clock.
std::shared_ptr<Clock> system_clock();

class ManualClock final : public Clock {
  public:
    // Starts at the real clocks' current readings unless told otherwise.
    ManualClock();
    ManualClock(std::chrono::steady_clock::time_point steady,
                std::chrono::system_clock::time_point system);

    std::chrono::steady_clock::time_point now_steady() const override;
    std::chrono::system_clock::time_point now_system() const override;
    asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override;
    void sleep(std::chrono::nanoseconds duration) override;

    // Moves both clocks forward and wakes every sleeper whose time has come.
    void advance(std::chrono::nanoseconds duration);
    // How many coroutines and threads are asleep on this clock (lets a test
    // wait until the code under test has gone to sleep before advancing).
    std::size_t sleepers() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmora::runtime
