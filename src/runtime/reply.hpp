#pragma once
// One-shot replies: a request carries a ReplySender, the caller waits on the
// ReplyReceiver for one answer. Underneath it is an unbounded channel, so
// answering never waits and works from any thread.
//
//   auto [reply_tx, reply_rx] = make_reply<float>();
//   co_await commands.send(GetVolume{..., std::move(reply_tx)});
//   float volume = (co_await reply_rx.receive()).value_or(0.0f);
//
// A reply end dropped without an answer is seen by the receiver as nullopt
// ("no answer"); the caller then answers its default.

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "runtime/channel.hpp"

namespace velmora::runtime {

template <class T>
class ReplyReceiver;

template <class T>
class ReplySender {
  public:
    ReplySender() = default;
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    // Any thread. Sends the one answer; fails with "channel closed" when the
    // receiver is gone or an answer was already sent.
    Status send(T value) {
        auto status = tx_.try_send(std::move(value));
        tx_ = Sender<T>{};
        return status;
    }

    // True when an answer can no longer be delivered.
    bool is_closed() const { return tx_.is_closed(); }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplySender(Sender<T> tx) : tx_(std::move(tx)) {}

    Sender<T> tx_;
};

template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver() = default;
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;

    // Coroutines: the answer, or nullopt when the sender was dropped unanswered.
    asio::awaitable<std::optional<T>> receive() { return rx_.receive(); }

    // Coroutines: nullopt also when `timeout` passes first.
    asio::awaitable<std::optional<T>> receive_for(std::chrono::nanoseconds timeout) {
        return rx_.receive_for(timeout);
    }

    // Plain threads: as receive(), blocking the thread.
    std::optional<T> blocking_receive() { return rx_.blocking_receive(); }
    // Plain threads: nullopt also on time-out.
    std::optional<T> blocking_receive_for(std::chrono::nanoseconds timeout) {
        return rx_.blocking_receive_for(timeout);
    }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplyReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

    Receiver<T> rx_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto [tx, rx] = make_unbounded_channel<T>();
    return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace velmora::runtime
