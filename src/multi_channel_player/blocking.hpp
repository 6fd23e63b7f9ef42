#pragma once
// Runs a blocking call (opening an HTTP stream, opening a decoder that waits
// for the first bytes, a seek handshake) on a thread of its own while the
// calling coroutine waits, so no worker of the caller's runtime is held. The
// coroutine resumes on its own executor with the call's result (always
// present); an exception of the call is rethrown there.
//
// Not a coroutine itself, and callers pass a named callable: g++ 12 destroys
// temporaries of a co_await expression twice, which a lambda holding a
// shared_ptr or a unique_ptr does not survive.

#include <asio.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::multi_channel_player {

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(F fn) {
    using Slot = std::optional<std::invoke_result_t<F>>;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Slot)>(
        [](auto handler, F call) {
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            std::thread([handler = std::move(handler), call = std::move(call),
                         work = std::move(work)]() mutable {
                std::exception_ptr failure;
                Slot value;
                try {
                    value.emplace(call());
                } catch (...) {
                    failure = std::current_exception();
                }
                asio::dispatch(work, [handler = std::move(handler), failure,
                                      value = std::move(value)]() mutable {
                    std::move(handler)(failure, std::move(value));
                });
            }).detach();
        },
        asio::use_awaitable, std::move(fn));
}

}  // namespace velmora::multi_channel_player
