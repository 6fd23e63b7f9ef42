#pragma once
// Message queues between the program's workers.
//
//   auto [tx, rx] = make_channel<Command>(kCommandQueueBound);  // a send waits for room
//   auto [tx, rx] = make_unbounded_channel<Event>();  // a send never waits
//
// Sender<T> is copyable; any number of producers on any threads may hold one.
// Receiver<T> is move-only and has one consumer: only one of its receives
// may be pending at a time, and the Receiver must outlive it.
//
// Which thread may call what:
//   - Sender::try_send, is_closed, close: any thread. On an unbounded channel
//     try_send is the audio thread's path: it takes the queue lock only for the
//     push, allocates nothing beyond the queue's own storage and never waits.
//   - Sender::send, Receiver::receive: coroutines on any executor; they resume
//     on their own executor.
//   - Sender::blocking_send, Receiver::blocking_receive(_for): plain threads
//     only, never an Asio worker (they block the thread).
//   - Receiver::try_receive, is_closed, close: the consumer, any thread.
//
// Closing: when every Sender is gone or a sender calls close(), the receiver
// still takes everything queued and only then sees the channel closed. When
// the Receiver is dropped or closed, sends fail with "channel closed",
// including senders already waiting for room. A cancelled receive takes
// nothing; a cancelled send queues nothing.

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "runtime/completion.hpp"
#include "runtime/doorbell.hpp"

namespace velmora::runtime {

// Room of every command queue between the program's workers (the
// orchestrator's, the download manager's): a send waits once this many
// commands are queued.
inline constexpr std::size_t kCommandQueueBound = 100;

inline constexpr const char* kChannelClosed = "channel closed";
inline constexpr const char* kChannelFull = "channel full";

template <class T>
class Sender;
template <class T>
class Receiver;
template <class... T>
class Select;

namespace detail {

// Capacity 0: unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> open_channel(std::size_t capacity);

enum class Push { pushed, full, closed };

// The shared state of one channel. Every field is guarded by `mutex_`, except
// `senders_`, which is atomic so that copying a Sender takes no lock.
template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
  public:
    // Completes a waiting sender: (cancelled?, delivered?).
    using SendDone = Completion<std::error_code, bool>;

    explicit ChannelState(std::size_t capacity) : capacity_(capacity) { bells_.reserve(2); }

    // Moves from `value` only when it was queued.
    Push try_push(T& value) {
        std::lock_guard lock(mutex_);
        if (closed_locked()) {
            return Push::closed;
        }
        if (!has_room_locked()) {
            return Push::full;
        }
        queue_.push_back(std::move(value));
        ring_locked();
        return Push::pushed;
    }

    // Queues `value` now or parks it with its sender until there is room.
    void start_send(T&& value, SendDone done, std::uint64_t id) {
        std::unique_lock lock(mutex_);
        if (closed_locked()) {
            lock.unlock();
            done(std::error_code{}, false);
            return;
        }
        if (has_room_locked()) {
            queue_.push_back(std::move(value));
            ring_locked();
            lock.unlock();
            done(std::error_code{}, true);
            return;
        }
        send_waiters_.push_back(SendWaiter{id, std::move(value), std::move(done)});
    }

    void cancel_send(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        for (auto it = send_waiters_.begin(); it != send_waiters_.end(); ++it) {
            if (it->id == id) {
                auto done = std::move(it->done);
                send_waiters_.erase(it);
                lock.unlock();
                done(asio::error::operation_aborted, false);
                return;
            }
        }
    }

    std::optional<T> try_pop() {
        std::unique_lock lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        std::optional<T> item(std::move(queue_.front()));
        queue_.pop_front();
        // The room just made goes to the longest-waiting sender.
        SendDone granted;
        if (!send_waiters_.empty()) {
            queue_.push_back(std::move(send_waiters_.front().value));
            granted = std::move(send_waiters_.front().done);
            send_waiters_.pop_front();
        }
        lock.unlock();
        if (granted) {
            granted(std::error_code{}, true);
        }
        return item;
    }

    // Nothing queued and nothing more can come.
    bool finished() {
        std::lock_guard lock(mutex_);
        return queue_.empty() &&
               (closed_ || receiver_gone_ || senders_.load(std::memory_order_acquire) == 0);
    }

    bool send_closed() {
        std::lock_guard lock(mutex_);
        return closed_locked();
    }

    void add_sender() noexcept { senders_.fetch_add(1, std::memory_order_relaxed); }

    void drop_sender() {
        if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            ring_locked();
        }
    }

    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        auto waiters = std::move(send_waiters_);
        send_waiters_.clear();
        ring_locked();
        lock.unlock();
        fail_all(waiters);
    }

    void drop_receiver(Doorbell* bell) {
        std::unique_lock lock(mutex_);
        receiver_gone_ = true;
        remove_bell_locked(bell);
        auto items = std::move(queue_);
        queue_.clear();
        auto waiters = std::move(send_waiters_);
        send_waiters_.clear();
        lock.unlock();
        fail_all(waiters);
    }

    void add_bell(Doorbell* bell) {
        std::lock_guard lock(mutex_);
        bells_.push_back(bell);
    }

    void remove_bell(Doorbell* bell) {
        std::lock_guard lock(mutex_);
        remove_bell_locked(bell);
    }

    std::uint64_t next_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  private:
    struct SendWaiter {
        std::uint64_t id;
        T value;
        SendDone done;
    };

    bool closed_locked() const { return closed_ || receiver_gone_; }
    bool has_room_locked() const { return capacity_ == 0 || queue_.size() < capacity_; }

    void ring_locked() noexcept {
        for (auto* bell : bells_) {
            bell->ring();
        }
    }

    void remove_bell_locked(Doorbell* bell) { std::erase(bells_, bell); }

    static void fail_all(std::deque<SendWaiter>& waiters) {
        for (auto& waiter : waiters) {
            waiter.done(std::error_code{}, false);
        }
    }

    std::mutex mutex_;
    const std::size_t capacity_;  // 0: unbounded
    std::deque<T> queue_;
    std::deque<SendWaiter> send_waiters_;  // non-empty only while the queue is full
    std::vector<Doorbell*> bells_;         // the receiver's and any Select's
    bool closed_ = false;
    bool receiver_gone_ = false;
    std::atomic<std::size_t> senders_{1};
    std::atomic<std::uint64_t> next_id_{0};
};

inline Status closed_status() {
    return velmora::error(kChannelClosed);
}

}  // namespace detail

template <class T>
class Sender {
  public:
    // An empty sender: every send fails with "channel closed".
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            state_->add_sender();
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (state_) {
            state_->drop_sender();
        }
    }

    // Waits for room in a bounded channel. Fails with "channel closed" when the
    // receiver is gone or the channel was closed, also while waiting.
    asio::awaitable<Status> send(T value) { return send_impl(*this, std::move(value)); }

    // Fails with "channel full" or "channel closed" instead of waiting.
    Status try_send(T value) {
        if (!state_) {
            return detail::closed_status();
        }
        switch (state_->try_push(value)) {
            case detail::Push::pushed:
                return {};
            case detail::Push::full:
                return velmora::error(kChannelFull);
            case detail::Push::closed:
                break;
        }
        return detail::closed_status();
    }

    // Plain threads only: waits for room by blocking the calling thread.
    Status blocking_send(T value) {
        if (!state_) {
            return detail::closed_status();
        }
        std::mutex m;
        std::condition_variable cv;
        std::optional<bool> delivered;
        auto done = detail::ChannelState<T>::SendDone::inline_call([&](std::error_code, bool ok) {
            std::lock_guard lock(m);
            delivered = ok;
            cv.notify_one();
        });
        state_->start_send(std::move(value), std::move(done), state_->next_id());
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return delivered.has_value(); });
        return *delivered ? Status{} : detail::closed_status();
    }

    // True when sends can no longer succeed.
    bool is_closed() const { return !state_ || state_->send_closed(); }

    // Closes the channel for every sender; the receiver drains what is queued.
    void close() {
        if (state_) {
            state_->close();
        }
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> detail::open_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Holds its own Sender copy so the channel stays open while it runs.
    static asio::awaitable<Status> send_impl(Sender self, T value) {
        if (!self.state_) {
            co_return detail::closed_status();
        }
        auto state = self.state_;
        const auto pushed = state->try_push(value);
        if (pushed != detail::Push::full) {
            co_return pushed == detail::Push::pushed ? Status{} : detail::closed_status();
        }
        const bool delivered = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                             void(std::error_code, bool)>(
            [&state, &value](auto handler) {
                const auto id = state->next_id();
                detail::on_cancel(handler, [weak = std::weak_ptr(state), id] {
                    if (auto s = weak.lock()) {
                        s->cancel_send(id);
                    }
                });
                state->start_send(std::move(value),
                                  detail::ChannelState<T>::SendDone::posted(std::move(handler)),
                                  id);
            },
            asio::use_awaitable);
        co_return delivered ? Status{} : detail::closed_status();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    // An empty receiver: it is closed.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            bell_ = std::move(other.bell_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next item; nullopt once the channel is closed and drained.
    asio::awaitable<std::optional<T>> receive() {
        return receive_until(std::chrono::steady_clock::time_point::max());
    }

    // As receive(), but nullopt also when `timeout` passes first (tell the two
    // apart with is_closed()). Race a receive against time with this, not with
    // Asio's `||`: `||` drops the result of an operation that completed
    // while it lost the race, and with it the item.
    asio::awaitable<std::optional<T>> receive_for(std::chrono::nanoseconds timeout) {
        return receive_until(deadline_after(timeout));
    }

    std::optional<T> try_receive() { return state_ ? state_->try_pop() : std::nullopt; }

    // Plain threads only: nullopt once closed and drained.
    std::optional<T> blocking_receive() { return blocking_receive_for(kForever); }

    // Plain threads only: nullopt on time-out, or once closed and drained
    // (tell them apart with is_closed()).
    std::optional<T> blocking_receive_for(std::chrono::nanoseconds timeout) {
        if (!state_) {
            return std::nullopt;
        }
        return detail::block_for_item(
            *bell_, [this] { return state_->try_pop(); }, [this] { return state_->finished(); },
            timeout);
    }

    // True when nothing is queued and nothing more can come.
    bool is_closed() const { return !state_ || state_->finished(); }

    // Refuses further sends (waiting senders fail); what is queued can still
    // be received.
    void close() {
        if (state_) {
            state_->close();
        }
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> detail::open_channel(std::size_t capacity);
    template <class... U>
    friend class Select;

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)), bell_(std::make_unique<Doorbell>()) {
        state_->add_bell(bell_.get());
    }

    asio::awaitable<std::optional<T>> receive_until(
        std::chrono::steady_clock::time_point deadline) {
        if (!state_) {
            co_return std::nullopt;
        }
        co_return co_await detail::wait_for_item(
            *bell_, [this] { return state_->try_pop(); }, [this] { return state_->finished(); },
            deadline);
    }

    void release() {
        if (state_) {
            state_->drop_receiver(bell_.get());
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    std::unique_ptr<Doorbell> bell_;
};

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> open_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}
}  // namespace detail

// A bounded channel: a send waits while `capacity` items are queued (a
// capacity of 0 is taken as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    return detail::open_channel<T>(std::max<std::size_t>(capacity, 1));
}

// An unbounded channel: a send never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return detail::open_channel<T>(0);
}

}  // namespace velmora::runtime
