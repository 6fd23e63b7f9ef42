#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/run_support.hpp"
#include "runtime/thread_pool.hpp"
#include "support/time_scale.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

// N coroutines queue up behind a held lock; they are granted in arrival
// order and nobody barges in while the lock is handed over.
TEST(AsyncMutex, GrantsWaitersInArrivalOrder) {
    constexpr int kWaiters = 20;
    asio::io_context context;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    std::vector<int> order;
    for (int i = 0; i < kWaiters; ++i) {
        asio::co_spawn(
            context,
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                order.push_back(i);
                co_await testing::sleep_ms(0);  // hold it across an await
            },
            asio::detached);
        context.poll();  // this waiter is now queued
    }
    EXPECT_TRUE(order.empty());

    held->unlock();
    EXPECT_FALSE(mutex.try_lock().has_value()) << "the lock passes to the first waiter";
    context.run();

    std::vector<int> expected(kWaiters);
    for (int i = 0; i < kWaiters; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

// Coroutines on a pool and plain threads increment a plain counter under the
// lock, yielding while they hold it: no increment is lost.
TEST(AsyncMutex, ExcludesAcrossAwaitsAndThreads) {
    constexpr int kTasks = 8;
    constexpr int kRounds = 500;
    ThreadPool pool("mutex-test", 4);
    AsyncMutex mutex;
    long counter = 0;

    std::vector<std::future<void>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.push_back(asio::co_spawn(
            pool.executor(),
            [&]() -> asio::awaitable<void> {
                for (int r = 0; r < kRounds; ++r) {
                    auto guard = co_await mutex.lock();
                    const long seen = counter;
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    counter = seen + 1;
                }
            },
            asio::use_future));
    }
    std::thread plain([&] {
        for (int r = 0; r < kRounds; ++r) {
            auto guard = mutex.blocking_lock();
            ++counter;
        }
    });
    for (auto& t : tasks) {
        t.get();
    }
    plain.join();
    EXPECT_EQ(counter, (kTasks + 1) * kRounds);
}

TEST(AsyncMutex, CancelledLockLeavesTheQueue) {
    ThreadPool pool("mutex-test", 1);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    auto first = testing::spawn_cancellable(pool.executor(), mutex.lock());
    auto second = asio::co_spawn(pool.executor(), mutex.lock(), asio::use_future);
    std::this_thread::sleep_for(10ms);  // both queued
    first.cancel();
    EXPECT_FALSE(first.result.get().has_value());

    held->unlock();
    auto guard = second.get();
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_FALSE(mutex.try_lock().has_value());
    guard.unlock();
    EXPECT_TRUE(mutex.try_lock().has_value());
}

// Requests queued one after another from one thread are granted in that
// order, each on the bound executor, and only once the one before has let go.
TEST(AsyncMutex, QueuedRequestsRunInCallOrderOnTheirExecutor) {
    constexpr int kRequests = 50;
    ThreadPool pool("mutex-test", 4);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    std::mutex seen_mutex;
    std::vector<int> order;
    bool overlapped = false;
    bool off_pool = false;
    int inside = 0;
    std::promise<void> all_done;
    for (int i = 0; i < kRequests; ++i) {
        mutex.async_lock(
            asio::bind_executor(pool.executor(), [&, i](std::error_code, AsyncMutex::Guard guard) {
                std::lock_guard lock(seen_mutex);
                overlapped = overlapped || ++inside > 1 || !guard.owns_lock();
                off_pool = off_pool || !pool.context().get_executor().running_in_this_thread();
                order.push_back(i);
                --inside;
                if (i == kRequests - 1) {
                    all_done.set_value();
                }
            }));
    }
    held->unlock();
    ASSERT_EQ(all_done.get_future().wait_for(velmora::test::kEventDeadline),
              std::future_status::ready);

    std::vector<int> expected(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        expected[i] = i;
    }
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(off_pool);
}

// A guard moved around keeps one lock and releases it once.
TEST(AsyncMutex, MovedGuardUnlocksOnce) {
    AsyncMutex mutex;
    {
        auto guard = mutex.try_lock();
        ASSERT_TRUE(guard.has_value());
        AsyncMutex::Guard moved = std::move(*guard);
        EXPECT_FALSE(guard->owns_lock());
        EXPECT_TRUE(moved.owns_lock());
        EXPECT_FALSE(mutex.try_lock().has_value());
    }
    EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace velmora::runtime
