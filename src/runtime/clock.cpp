/*
 * Implements time twice: by forwarding to the real clocks, and as a stored pair of times that
 * moves only in advance(). In the manual version, coroutines queue in an ordered map while threads
 * block on a condition variable, both under one mutex. advance() shifts the times, takes the due
 * map entries out under the lock and completes them after releasing it. Cancellation removes an
 * entry the same way, so whichever side takes it out first completes it.
 */
#include "runtime/clock.hpp"

#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::runtime {

std::chrono::steady_clock::time_point SystemClock::now_steady() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::now_system() const {
    return std::chrono::system_clock::now();
}

asio::awaitable<void> SystemClock::sleep_for(std::chrono::nanoseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

void SystemClock::sleep(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

struct ManualClock::State {
    using Wake = detail::Completion<std::error_code>;
    // Keyed by (deadline, arrival) so equal deadlines wake in arrival order.
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    // The map is ordered by deadline, so finding an id takes a linear scan. If the sleeper was
    // already woken, its id is gone and nothing happens.
    void cancel(std::uint64_t id) {
        std::unique_lock lock(mutex);
        for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
            if (it->first.second == id) {
                auto wake = std::move(it->second);
                sleepers.erase(it);
                lock.unlock();
                wake(asio::error::operation_aborted);
                return;
            }
        }
    }

    mutable std::mutex mutex;
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point system;
    std::uint64_t next_id = 0;
    std::map<Key, Wake> sleepers;
    // Threads in sleep(), and the signal that wakes them to look at the time.
    std::size_t sleeping_threads = 0;
    std::condition_variable advanced;
};

ManualClock::ManualClock()
    : ManualClock(std::chrono::steady_clock::now(), std::chrono::system_clock::now()) {}

ManualClock::ManualClock(std::chrono::steady_clock::time_point steady,
                         std::chrono::system_clock::time_point system)
    : state_(std::make_shared<State>()) {
    state_->steady = steady;
    state_->system = system;
}

std::chrono::steady_clock::time_point ManualClock::now_steady() const {
    std::lock_guard lock(state_->mutex);
    return state_->steady;
}

std::chrono::system_clock::time_point ManualClock::now_system() const {
    std::lock_guard lock(state_->mutex);
    return state_->system;
}

asio::awaitable<void> ManualClock::sleep_for(std::chrono::nanoseconds duration) {
    // This reference keeps the state alive while the coroutine is suspended, even if the clock is
    // destroyed meanwhile.
    auto state = state_;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [&state, duration](auto handler) {
            // Held from reading the time until the entry is stored; otherwise an advance() in
            // between could pass the deadline without waking this sleeper.
            std::unique_lock lock(state->mutex);
            const State::Key key{state->steady + duration, state->next_id++};
            // Must come before the handler is moved into the completion below.
            detail::on_cancel(handler, [weak = std::weak_ptr(state), id = key.second] {
                if (auto s = weak.lock()) {
                    s->cancel(id);
                }
            });
            auto wake = State::Wake::posted(std::move(handler));
            // A zero or negative duration is already due, so it completes without waiting for an
            // advance().
            if (duration <= std::chrono::nanoseconds::zero()) {
                lock.unlock();
                wake(std::error_code{});
                return;
            }
            state->sleepers.emplace(key, std::move(wake));
        },
        asio::use_awaitable);
}

void ManualClock::sleep(std::chrono::nanoseconds duration) {
    std::unique_lock lock(state_->mutex);
    const auto deadline = state_->steady + duration;
    ++state_->sleeping_threads;
    // Waiting releases the mutex, so advance() can run; a thread whose deadline is still ahead
    // goes back to waiting.
    state_->advanced.wait(lock, [&] { return state_->steady >= deadline; });
    --state_->sleeping_threads;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::vector<State::Wake> due;
    {
        std::lock_guard lock(state_->mutex);
        state_->steady += duration;
        state_->system += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        // The largest id makes the bound include every sleeper due exactly now: with deadlines 5
        // s, 5 s and 8 s, advancing from 0 to 5 s takes the first two.
        auto end = state_->sleepers.upper_bound({state_->steady, UINT64_MAX});
        for (auto it = state_->sleepers.begin(); it != end; ++it) {
            due.push_back(std::move(it->second));
        }
        state_->sleepers.erase(state_->sleepers.begin(), end);
    }
    state_->advanced.notify_all();
    for (auto& wake : due) {
        wake(std::error_code{});
    }
}

// A woken thread is counted until it retakes the mutex, whereas due coroutines leave the count
// within advance().
std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size() + state_->sleeping_threads;
}

}  // namespace velmora::runtime
