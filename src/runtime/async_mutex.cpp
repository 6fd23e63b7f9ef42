/*
 * Keeps a lock flag and a queue of waiting grants in one shared state, and passes ownership around
 * as a Guard. A free lock is granted at once; otherwise the request is queued, and releasing the
 * guard hands the still-taken lock to the front waiter. The flag therefore stays set while anyone
 * waits, so try_lock() cannot jump the queue. Grants are called only after the inner std::mutex is
 * released, because a grant may drop its guard and re-enter unlock().
 */
#include "runtime/async_mutex.hpp"

#include <condition_variable>
#include <utility>

namespace velmora::runtime {

AsyncMutex::Guard::Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    // Without this test a self-move would release the lock.
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    unlock();
}

void AsyncMutex::Guard::unlock() {
    // Emptying the member first makes a second unlock() do nothing.
    if (auto state = std::move(state_)) {
        state->unlock();
    }
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto state = state_;
    if (auto guard = state->try_lock()) {
        co_return std::move(*guard);
    }
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::error_code, Guard)>(
        [&state](auto handler) {
            const auto id = state->next_id();
            // Set before the handler is moved away below. The weak pointer keeps a leftover hook
            // from prolonging the state's life.
            detail::on_cancel(handler, [weak = std::weak_ptr(state), id] {
                if (auto s = weak.lock()) {
                    s->cancel(id);
                }
            });
            state->start_lock(detail::MutexState::Grant::posted(std::move(handler)), id);
        },
        asio::use_awaitable);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    return state_->try_lock();
}

AsyncMutex::Guard AsyncMutex::blocking_lock() {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Guard> granted;
    // On a free lock the callback can run inside this call, so m must not be held yet.
    state_->start_lock(detail::MutexState::Grant::inline_call([&](std::error_code, Guard guard) {
                           std::lock_guard lock(m);
                           granted = std::move(guard);
                           // Notifying under m keeps the waiting thread from returning and
                           // destroying cv during the call.
                           cv.notify_one();
                       }),
                       state_->next_id());
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return granted.has_value(); });
    return std::move(*granted);
}

namespace detail {

std::optional<AsyncMutex::Guard> MutexState::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) {
        return std::nullopt;
    }
    locked_ = true;
    return AsyncMutex::Guard(shared_from_this());
}

void MutexState::start_lock(Grant grant, std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (!locked_) {
        locked_ = true;
        lock.unlock();
        grant(std::error_code{}, AsyncMutex::Guard(shared_from_this()));
        return;
    }
    waiters_.push_back(Waiter{id, std::move(grant)});
}

// An id not in the queue, such as that of a request already granted, changes nothing.
void MutexState::cancel(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
            auto grant = std::move(it->grant);
            waiters_.erase(it);
            lock.unlock();
            grant(asio::error::operation_aborted, AsyncMutex::Guard());
            return;
        }
    }
}

void MutexState::unlock() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // The lock stays taken and passes to the next waiter with its guard: if
    // that waiter is gone before it resumes, dropping the guard passes it on.
    auto grant = std::move(waiters_.front().grant);
    waiters_.pop_front();
    lock.unlock();
    grant(std::error_code{}, AsyncMutex::Guard(shared_from_this()));
}

// Ids only tell waiters apart; the order of grants comes from the queue.
std::uint64_t MutexState::next_id() {
    std::lock_guard lock(mutex_);
    return next_id_++;
}

}  // namespace detail
}  // namespace velmora::runtime
