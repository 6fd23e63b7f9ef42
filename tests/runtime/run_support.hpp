#pragma once
// Runs coroutines to completion for the runtime tests.

#include <asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora::runtime::testing {

// Runs `task` on `executor` and waits (from a plain thread) for its result.
template <class T, class Executor>
T run_on(const Executor& executor, asio::awaitable<T> task) {
    auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
    return future.get();
}

// Runs `task` on a fresh single-threaded context until it finishes.
template <class T>
T run_here(asio::awaitable<T> task) {
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return future.get();
}

// A coroutine started with a cancellation signal that the test can fire.
template <class T>
struct Cancellable {
    std::future<T> result;
    std::shared_ptr<asio::cancellation_signal> signal;
    asio::any_io_executor executor;

    // Fires on the coroutine's executor, as Asio requires.
    void cancel() {
        asio::post(executor, [s = signal] { s->emit(asio::cancellation_type::terminal); });
    }
};

template <class T>
Cancellable<T> spawn_cancellable(asio::any_io_executor executor, asio::awaitable<T> task) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto result = asio::co_spawn(executor, std::move(task),
                                 asio::bind_cancellation_slot(signal->slot(), asio::use_future));
    return {std::move(result), signal, executor};
}

// The result of a cancellable coroutine: its value, or nullopt when it ended
// as a cancelled operation.
template <class T>
std::optional<T> unless_cancelled(std::future<T>& f) {
    try {
        return f.get();
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) {
            throw;
        }
        return std::nullopt;
    }
}

inline std::optional<std::monostate> unless_cancelled(std::future<void>& f) {
    try {
        f.get();
        return std::monostate{};
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) {
            throw;
        }
        return std::nullopt;
    }
}

inline asio::awaitable<void> sleep_ms(int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace velmora::runtime::testing
