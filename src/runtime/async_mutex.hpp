#pragma once
// A mutex that a coroutine can hold across awaits (a zone player, a song).
//
// Waiters are granted in arrival order (FIFO, no barging): unlocking hands the
// lock straight to the longest waiter, which resumes on its own executor.
//
//   auto guard = co_await player_mutex.lock();   // coroutines
//   if (auto guard = player_mutex.try_lock()) {} // any thread, never waits
//   player_mutex.async_lock(bind_executor(ex, [](std::error_code, Guard g) {...}));
//                                                // any thread: queues now,
//                                                // runs the handler once held
//
// Guards may be released on any thread. Plain threads may use
// blocking_lock(); the audio thread never takes an AsyncMutex. A cancelled
// lock() leaves the queue and holds nothing; a grant whose waiter is gone
// before it resumes passes straight on to the next waiter.

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/completion.hpp"

namespace velmora::runtime {

namespace detail {
class MutexState;
}

class AsyncMutex {
  public:
    // Holds the lock; unlocks on destruction. Movable, not copyable.
    class [[nodiscard]] Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        bool owns_lock() const noexcept { return state_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }
        // Releases early; the guard is empty afterwards.
        void unlock();

      private:
        friend class detail::MutexState;
        explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::MutexState> state_;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock();
    std::optional<Guard> try_lock();
    // Any thread, never waits: takes its place in the queue before it returns,
    // so requests made one after another are granted in that order, and posts
    // `handler(std::error_code{}, guard)` to the handler's associated executor
    // (bind one with asio::bind_executor) once the lock is held. That executor's context is kept
    // running while the request waits.
    template <class Handler>
    void async_lock(Handler&& handler);
    // Plain threads only: blocks the thread until granted.
    Guard blocking_lock();

  private:
    std::shared_ptr<detail::MutexState> state_;
};

namespace detail {

// Shared so that guards and stale cancellation handlers stay valid whatever
// the order of destruction.
class MutexState : public std::enable_shared_from_this<MutexState> {
  public:
    using Grant = Completion<std::error_code, AsyncMutex::Guard>;

    std::optional<AsyncMutex::Guard> try_lock();
    // Grants at once or queues `grant` behind the current waiters.
    void start_lock(Grant grant, std::uint64_t id);
    void cancel(std::uint64_t id);
    void unlock();
    std::uint64_t next_id();

  private:
    struct Waiter {
        std::uint64_t id;
        Grant grant;
    };

    std::mutex mutex_;
    bool locked_ = false;
    std::uint64_t next_id_ = 0;
    std::deque<Waiter> waiters_;
};

}  // namespace detail

template <class Handler>
void AsyncMutex::async_lock(Handler&& handler) {
    state_->start_lock(detail::MutexState::Grant::posted(std::forward<Handler>(handler)),
                       state_->next_id());
}

}  // namespace velmora::runtime
