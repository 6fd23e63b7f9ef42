#pragma once
// What a command answers the page, and the two ways a body talks to a worker:
// hand a request over, or hand it over and wait for its one reply.

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/answer.hpp"
#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/reply.hpp"

namespace velmora::commands {

// The answer of the commands that have no value.
inline Answer null_answer() {
    return nlohmann::ordered_json(nullptr);
}

inline constexpr const char* kSendFailedPrefix = "Failed to send command: ";

// Queues `request`, waiting for room; null once queued, else
// "Failed to send command: channel closed".
template <class Command>
asio::awaitable<Answer> send_request(runtime::Sender<Command> sender, Command request) {
    // Temporaries are kept out of co_await expressions: GCC 12 may destroy
    // them twice, so every awaitable is named first.
    auto sending = sender.send(std::move(request));
    auto sent = co_await std::move(sending);
    if (!sent) {
        co_return error(kSendFailedPrefix + sent.error());
    }
    co_return null_answer();
}

// Queues the request that `make(reply_sender)` builds and waits, without time
// limit, for its one reply: nullopt when the worker dropped the request
// unanswered. Fails like send_request when the queue is closed.
template <class Reply, class Command, class Make>
asio::awaitable<Result<std::optional<Reply>>> ask(runtime::Sender<Command> sender, Make make) {
    auto [reply_tx, reply_rx] = runtime::make_reply<Reply>();
    Command request{make(std::move(reply_tx))};
    auto sending = sender.send(std::move(request));
    auto sent = co_await std::move(sending);
    if (!sent) {
        co_return error(kSendFailedPrefix + sent.error());
    }
    auto receiving = reply_rx.receive();
    co_return co_await std::move(receiving);
}

}  // namespace velmora::commands
