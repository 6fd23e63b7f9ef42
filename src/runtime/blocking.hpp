#pragma once
// Runs a blocking call (opening an HTTP stream, opening a decoder that waits
// for the first bytes, a seek handshake, an artwork download) on a pool
// thread while the calling coroutine waits, so no worker of the caller's
// runtime is held. The coroutine resumes on its own executor with the call's
// result (always present); an exception of the call is rethrown there.
//
// Not a coroutine itself, and callers pass a named callable: g++ 12 destroys
// temporaries of a co_await expression twice, which a lambda holding a
// shared_ptr or a unique_ptr does not survive.

#include <asio.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/thread_pool.hpp"

namespace velmora::runtime {

// Threads of the shared pool: about one blocking call per playing zone at a
// time, with room to spare; a call beyond them waits for a free thread.
inline constexpr std::size_t kBlockingThreads = 16;

// The process's pool for blocking calls ("blocking-N" threads). Built on first
// use and never destroyed: a call still waiting on the network must not hold
// up the end of the process.
ThreadPool& blocking_pool();

// Runs `fn` on `pool` (the shared pool unless given).
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(asio::any_io_executor pool,
                                                                     F fn) {
    using Slot = std::optional<std::invoke_result_t<F>>;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Slot)>(
        [](auto handler, asio::any_io_executor target, F call) {
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            asio::post(target, [handler = std::move(handler), call = std::move(call),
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
            });
        },
        asio::use_awaitable, std::move(pool), std::move(fn));
}

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(F fn) {
    return run_blocking(blocking_pool().executor(), std::move(fn));
}

}  // namespace velmora::runtime
