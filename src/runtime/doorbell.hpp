#pragma once
// A wake-up signal for the one consumer of one or more queues.
//
// Producers ring it from any thread, the audio thread included: ringing never
// blocks, allocates or takes a lock (an atomic flag and, when the consumer is
// waiting, one eventfd write). The consumer arms it, re-checks its queues,
// and only then waits, so a ring between the check and the wait is not lost.
// Waits may wake spuriously; callers re-check their queues.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>

namespace velmora::runtime {

// A time-out that never ends, for the blocking waits of plain threads.
inline constexpr std::chrono::nanoseconds kForever = std::chrono::hours(24 * 365);

class Doorbell {
  public:
    Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // Consumer only: call before looking at the queues.
    void arm();
    // Any thread.
    void ring() noexcept;
    // Consumer coroutine only: returns once rung. Supports cancellation; a
    // cancelled wait takes nothing from any queue.
    asio::awaitable<void> wait();
    // Consumer coroutine only: returns once rung or at `deadline`, whichever
    // comes first.
    asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline);
    // Consumer plain thread only: false when the time-out passed first
    // (`kForever` or more waits without end).
    bool wait_for(std::chrono::nanoseconds timeout);

    // Shared with timers that may fire after the wait that set them ended.
    struct Signal {
        ~Signal();
        void write() noexcept;
        void drain() noexcept;
        int fd = -1;  // created by the consumer on first arm(); read by ringers only when armed
        std::atomic<bool> armed{false};
    };

  private:
    std::shared_ptr<Signal> signal_;
};

// The deadline `timeout` from now; time_point::max() for kForever or more.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
    return timeout >= kForever ? std::chrono::steady_clock::time_point::max()
                               : std::chrono::steady_clock::now() + timeout;
}

namespace detail {

// The consumer's wait shared by receivers and selects: take() yields an item
// or nullopt; finished() tells that nothing more can come. Answers the item,
// or nullopt once finished or at the deadline. `take` and `finished` must be
// trivially destructible (they capture `this`).
template <class Take, class Finished>
auto wait_for_item(Doorbell& bell, Take take, Finished finished,
                   std::chrono::steady_clock::time_point deadline)
    -> asio::awaitable<decltype(take())> {
    for (;;) {
        bell.arm();
        if (auto item = take()) {
            co_return item;
        }
        if (finished() || std::chrono::steady_clock::now() >= deadline) {
            co_return take();
        }
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            co_await bell.wait();
        } else {
            co_await bell.wait_until(deadline);
        }
    }
}

// The same for a plain thread, blocking it.
template <class Take, class Finished>
auto block_for_item(Doorbell& bell, Take take, Finished finished, std::chrono::nanoseconds timeout)
    -> decltype(take()) {
    const auto deadline = deadline_after(timeout);
    for (;;) {
        bell.arm();
        if (auto item = take()) {
            return item;
        }
        const auto now = std::chrono::steady_clock::now();
        if (finished() || now >= deadline) {
            return take();
        }
        const auto left = deadline == std::chrono::steady_clock::time_point::max()
                              ? kForever
                              : std::chrono::nanoseconds(deadline - now);
        bell.wait_for(left);
    }
}

}  // namespace detail

}  // namespace velmora::runtime
