#pragma once
// Runs coroutines to completion for the runtime tests.

#include <gtest/gtest.h>
#include <asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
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
// `result` holds its value (std::monostate for void), or nullopt when it ended
// as a cancelled operation. The exception never crosses threads: ThreadSanitizer
// cannot see libstdc++'s exception_ptr reference counts.
template <class T>
struct Cancellable {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::future<std::optional<Value>> result;
    std::shared_ptr<asio::cancellation_signal> signal;
    asio::any_io_executor executor;

    // Fires on the coroutine's executor, as Asio requires.
    void cancel() {
        asio::post(executor, [s = signal] { s->emit(asio::cancellation_type::terminal); });
    }
};

inline bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

template <class T>
Cancellable<T> spawn_cancellable(asio::any_io_executor executor, asio::awaitable<T> task) {
    using Value = typename Cancellable<T>::Value;
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto promise = std::make_shared<std::promise<std::optional<Value>>>();
    auto result = promise->get_future();
    auto settle = [promise](std::exception_ptr error, auto... value) {
        if (error) {
            EXPECT_TRUE(is_cancellation(error)) << "the coroutine failed otherwise";
            promise->set_value(std::nullopt);
        } else if constexpr (sizeof...(value) == 0) {
            promise->set_value(std::monostate{});
        } else {
            promise->set_value(std::move(value)...);
        }
    };
    asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(signal->slot(), settle));
    return {std::move(result), signal, executor};
}

inline asio::awaitable<void> sleep_ms(int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace velmora::runtime::testing
