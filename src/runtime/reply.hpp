#pragma once
// One-shot replies: a request carries a ReplySender, the caller waits on the
// ReplyReceiver for one answer. Answering never waits and works from any
// thread but the audio thread (it takes a short lock).
//
//   auto [reply_tx, reply_rx] = make_reply<float>();
//   co_await commands.send(GetVolume{..., std::move(reply_tx)});
//   float volume = (co_await reply_rx.receive()).value_or(0.0f);
//
// A reply end dropped without an answer is seen by the receiver as nullopt
// ("no answer"); the caller then answers its default.
//
// A waiting coroutine is resumed by a handler posted straight to its own
// executor: a reply costs no descriptor and no trip through a reactor.

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/completion.hpp"
#include "runtime/doorbell.hpp"

namespace velmora::runtime {

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply();

namespace detail {

// The one answer and the one waiter of a reply. Every field is guarded by
// `mutex_`.
template <class T>
class ReplyState {
  public:
    // Resumes the waiting coroutine (posted to its executor).
    using Wake = Completion<std::error_code>;

    // Sender: false when the receiver is gone or the answer was already given.
    bool answer(T&& value) {
        std::unique_lock lock(mutex_);
        if (settled_ || receiver_gone_) {
            return false;
        }
        value_.emplace(std::move(value));
        settle_locked(lock);
        return true;
    }

    // Sender gone: an unanswered reply settles as "no answer".
    void drop_sender() {
        std::unique_lock lock(mutex_);
        if (!settled_) {
            settle_locked(lock);
        }
    }

    bool closed_for_sender() {
        std::lock_guard lock(mutex_);
        return settled_ || receiver_gone_;
    }

    void drop_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        value_.reset();
    }

    // Receiver: the outcome once settled (the answer, or nullopt for none);
    // nothing while the sender may still answer.
    std::optional<std::optional<T>> poll() {
        std::lock_guard lock(mutex_);
        return poll_locked();
    }

    // Receiver: parks `wake` until the reply settles, or completes it at once
    // when it already has.
    void park(Wake wake, std::uint64_t id) {
        std::unique_lock lock(mutex_);
        if (settled_) {
            lock.unlock();
            wake(std::error_code{});
            return;
        }
        waiter_ = std::move(wake);
        waiter_id_ = id;
    }

    // Time-out or cancellation of the wait `id`: resumes it with `code`.
    void unpark(std::uint64_t id, std::error_code code) {
        std::unique_lock lock(mutex_);
        if (!waiter_ || waiter_id_ != id) {
            return;
        }
        auto wake = std::move(waiter_);
        lock.unlock();
        wake(code);
    }

    // Plain threads: blocks until settled or `deadline`.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            settled_cv_.wait(lock, [this] { return settled_; });
        } else {
            settled_cv_.wait_until(lock, deadline, [this] { return settled_; });
        }
        return poll_locked().value_or(std::nullopt);
    }

    std::uint64_t next_id() {
        std::lock_guard lock(mutex_);
        return next_id_++;
    }

  private:
    std::optional<std::optional<T>> poll_locked() {
        if (!settled_) {
            return std::nullopt;
        }
        std::optional<T> out = std::move(value_);
        value_.reset();  // taken once, like an item from a queue
        return out;
    }

    // Marks the reply settled and wakes its waiter, if any, after unlocking.
    void settle_locked(std::unique_lock<std::mutex>& lock) {
        settled_ = true;
        auto wake = std::move(waiter_);
        lock.unlock();
        settled_cv_.notify_all();
        if (wake) {
            wake(std::error_code{});
        }
    }

    std::mutex mutex_;
    std::condition_variable settled_cv_;  // plain-thread waits
    std::optional<T> value_;
    bool settled_ = false;  // answered, or the sender dropped unanswered
    bool receiver_gone_ = false;
    Wake waiter_;
    std::uint64_t waiter_id_ = 0;
    std::uint64_t next_id_ = 0;
};

}  // namespace detail

template <class T>
class ReplySender {
  public:
    ReplySender() = default;
    ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { release(); }

    // Any thread. Sends the one answer; fails with "channel closed" when the
    // receiver is gone or an answer was already sent.
    Status send(T value) {
        auto state = std::move(state_);
        if (!state || !state->answer(std::move(value))) {
            return velmora::error(kChannelClosed);
        }
        return {};
    }

    // True when an answer can no longer be delivered.
    bool is_closed() const { return !state_ || state_->closed_for_sender(); }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (auto state = std::move(state_)) {
            state->drop_sender();
        }
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver() = default;
    ReplyReceiver(ReplyReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver() { release(); }

    // Coroutines: the answer, or nullopt when the sender was dropped
    // unanswered. Resumes on the coroutine's own executor.
    asio::awaitable<std::optional<T>> receive() {
        return receive_until(std::chrono::steady_clock::time_point::max());
    }

    // Coroutines: nullopt also when `timeout` passes first.
    asio::awaitable<std::optional<T>> receive_for(std::chrono::nanoseconds timeout) {
        return receive_until(deadline_after(timeout));
    }

    // Plain threads: as receive(), blocking the thread.
    std::optional<T> blocking_receive() { return blocking_receive_for(kForever); }
    // Plain threads: nullopt also on time-out.
    std::optional<T> blocking_receive_for(std::chrono::nanoseconds timeout) {
        if (!state_) {
            return std::nullopt;
        }
        return state_->wait_until(deadline_after(timeout));
    }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : state_(std::move(state)) {}

    asio::awaitable<std::optional<T>> receive_until(
        std::chrono::steady_clock::time_point deadline) {
        auto state = state_;
        if (!state) {
            co_return std::nullopt;
        }
        if (auto settled = state->poll()) {
            co_return std::move(*settled);
        }
        const auto id = state->next_id();
        std::optional<asio::steady_timer> timer;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            timer.emplace(co_await asio::this_coro::executor, deadline);
            // Holds the state weakly: a late expiry after the wait ended
            // finds no waiter with this id and does nothing.
            timer->async_wait([weak = std::weak_ptr(state), id](std::error_code ec) {
                if (auto s = weak.lock(); s && !ec) {
                    s->unpark(id, std::error_code{});
                }
            });
        }
        auto waiting = asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
            [&state, id](auto handler) {
                detail::on_cancel(handler, [weak = std::weak_ptr(state), id] {
                    if (auto s = weak.lock()) {
                        s->unpark(id, asio::error::operation_aborted);
                    }
                });
                state->park(detail::ReplyState<T>::Wake::posted(std::move(handler)), id);
            },
            asio::use_awaitable);
        co_await std::move(waiting);
        // Settled, or the deadline passed first.
        co_return state->poll().value_or(std::nullopt);
    }

    void release() {
        if (auto state = std::move(state_)) {
            state->drop_receiver();
        }
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace velmora::runtime
