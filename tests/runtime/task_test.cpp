/*
 * Checks that failures in background work are contained: an exception leaving a detached task, a
 * named thread or a posted handler reaches the crash hook, and the pool goes on running work. The
 * fixture swaps in an in-memory log sink and a hook that appends to a mutex-guarded list; a test
 * provokes a failure, blocks until the failing thread has reported it, then reads the log. Two
 * more tests follow which thread runs each step of a task started on its caller, and how owned
 * threads are joined or given up at a deadline. Logger, hook and owned threads are shared by the
 * whole process, so the tests replace or drain them first.
 */
#include "runtime/task.hpp"
#include "runtime/thread.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/reply.hpp"
#include "runtime/run_support.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

// Captures the runtime's log lines and what reaches the crash hook.
class TaskFailures : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        // Level and message only, with no timestamp, so a line can be matched as fixed text such
        // as "error load task failed: decoder gave up".
        sink_->set_pattern("%l %v");
        // Registering a name that is already taken throws in spdlog, so any logger under this name
        // has to go first.
        spdlog::drop("velmora_desktop_lib::runtime");
        spdlog::register_logger(
            std::make_shared<spdlog::logger>("velmora_desktop_lib::runtime", sink_));
        // The hook runs on whichever thread failed, hence the lock. It captures this and must be
        // replaced before the fixture is destroyed.
        set_crash_hook([this](const std::string& what) {
            std::lock_guard lock(mutex_);
            crashes_.push_back(what);
            cv_.notify_all();
        });
    }

    void TearDown() override {
        // Drops the hook that points into this fixture, so a later failure in the process cannot
        // write to a dead object.
        set_crash_hook({});
        spdlog::drop("velmora_desktop_lib::runtime");
    }

    // Returns a copy of what has arrived once there are n reports or 10 s have passed. A missing
    // report therefore shows up as a short list in the caller's comparison and not as a hang.
    std::vector<std::string> wait_for_crashes(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return crashes_.size() >= n; });
        return crashes_;
    }

    std::vector<std::string> log_lines() { return sink_->last_formatted(); }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> crashes_;
};

bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(TaskFailures, EscapingExceptionIsLoggedAndReportedWhileTheRuntimeGoesOn) {
    ThreadPool pool("task-test", 2);
    // The lambda captures nothing on purpose of lifetime: its temporary closure is gone when the
    // coroutine resumes after the sleep, so a captured value read there would dangle.
    spawn_detached(
        pool.executor(),
        []() -> asio::awaitable<void> {
            co_await testing::sleep_ms(1);
            throw std::runtime_error("decoder gave up");
        }(),
        "load task");

    EXPECT_EQ(wait_for_crashes(1), std::vector<std::string>{"decoder gave up"});
    // Read without a further wait, so the log line has to be written before the hook is called.
    EXPECT_TRUE(contains_line(log_lines(), "error load task failed: decoder gave up"));

    auto still_running =
        testing::run_on(pool.executor(), []() -> asio::awaitable<int> { co_return 7; }());
    EXPECT_EQ(still_running, 7);
}

TEST_F(TaskFailures, NothingEscapesAThread) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* what;
    };
    const Case cases[] = {
        {"download worker", [] { throw std::logic_error("bad state"); }, "bad state"},
        {"context", [] { throw 42; }, "unknown exception"},
    };
    // The list of crashes is not cleared between cases, so the awaited count grows: the first case
    // waits for 1 report, the second for 2.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_thread(c.name, c.body).join();
        auto crashes = wait_for_crashes(++expected);
        ASSERT_EQ(crashes.size(), expected);
        EXPECT_EQ(crashes.back(), c.what);
        EXPECT_TRUE(contains_line(log_lines(), std::string(c.name) + " failed: " + c.what));
    }
}

TEST_F(TaskFailures, ThrowingHandlerDoesNotStopThePool) {
    // With a single thread, a handler that ended it would leave nobody to run the second post, and
    // the wait below would time out.
    ThreadPool pool("task-test", 1);
    asio::post(pool.executor(), [] { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(wait_for_crashes(1), std::vector<std::string>{"handler broke"});
    std::promise<void> ran;
    asio::post(pool.executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(TaskFailures, ThrowingCrashHookIsContained) {
    set_crash_hook([](const std::string&) { throw std::runtime_error("reporter down"); });
    // EXPECT_NO_THROW sees only this thread. An exception leaving the new thread would call
    // std::terminate, so the real check is that the process survives to the join.
    EXPECT_NO_THROW(run_thread("worker", [] { throw std::runtime_error("x"); }).join());
}

// Where each step of a task started with start_detached_here ran.
struct StepThreads {
    // A plain field is enough here: it is written on the calling thread before start_detached_here
    // returns. The other two are set on pool threads and need promises.
    std::thread::id first_step;
    std::promise<std::thread::id> posted;
    std::promise<std::thread::id> after_wait;
};

// The receiver is taken by value so that it lives in the coroutine frame, while seen stays the
// caller's and must outlive the last step.
asio::awaitable<void> step_then_wait(StepThreads* seen, ReplyReceiver<int> reply) {
    seen->first_step = std::this_thread::get_id();
    asio::post(co_await asio::this_coro::executor,
               [seen] { seen->posted.set_value(std::this_thread::get_id()); });
    auto receiving = reply.receive();
    co_await std::move(receiving);
    seen->after_wait.set_value(std::this_thread::get_id());
}

asio::awaitable<void> fail_at_once() {
    throw std::runtime_error("bad arguments");
    // Never reached, but it makes the function a coroutine: the throw then happens when the task
    // is run and not while the argument for start_detached_here is being evaluated.
    co_return;
}

TEST_F(TaskFailures, StartingHereRunsTheFirstStepOnTheCallerAndTheRestOnTheRuntime) {
    ThreadPool pool("start-here", 2);
    const auto caller = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The task writes through a pointer to this local, so the round waits for after_wait, the
        // task's last write, before it ends.
        StepThreads seen;
        auto posted = seen.posted.get_future();
        auto after_wait = seen.after_wait.get_future();
        auto [reply_tx, reply_rx] = make_reply<int>();
        start_detached_here(pool.executor(), step_then_wait(&seen, std::move(reply_rx)), "step");
        // The first step ran before the call returned, on this thread.
        EXPECT_EQ(seen.first_step, caller);
        ASSERT_EQ(posted.wait_for(10s), std::future_status::ready);
        EXPECT_NE(posted.get(), caller) << "a post from the first step goes to the runtime";
        // Sent only after the first checks, so the task has to suspend at its receive. With an
        // answer already there it could have run to its end on the caller.
        ASSERT_TRUE(reply_tx.send(1).ok());
        ASSERT_EQ(after_wait.wait_for(10s), std::future_status::ready);
        EXPECT_NE(after_wait.get(), caller) << "after its wait the task is the runtime's";
    }

    // This task throws in its very first step, on the calling thread, and the exception still goes
    // to the hook instead of coming out of this call.
    start_detached_here(pool.executor(), fail_at_once(), "command");
    EXPECT_EQ(wait_for_crashes(1), std::vector<std::string>{"bad arguments"});
    EXPECT_TRUE(contains_line(log_lines(), "command failed: bad arguments"));
}

}  // namespace
}  // namespace velmora::runtime

namespace velmora::runtime {
namespace {

// Owned threads end on their own; the process joins them at its end, and one
// still running at the deadline is counted and left, never waited on forever.
TEST(OwnedThreads, AreJoinedOnceTheyEndAndAStuckOneIsCountedAtTheDeadline) {
    // Joins whatever earlier tests in the process left behind, since the counts below are exact.
    ASSERT_EQ(join_owned_threads(std::chrono::seconds(30)), 0U);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        run_owned_thread("owned-test", [released, &finished] {
            released.wait();
            ++finished;
        });
    }
    // The count already includes the three when run_owned_thread returns, and none can drop out
    // before release is set.
    EXPECT_EQ(owned_threads(), 3U);
    // None can end yet: the deadline passes with all three counted.
    EXPECT_EQ(join_owned_threads(std::chrono::milliseconds(50)), 3U);
    release.set_value();
    // Those left at the deadline were detached; new ones are joined in full.
    std::promise<void> second;
    std::shared_future<void> go = second.get_future().share();
    std::atomic<bool> ran{false};
    run_owned_thread("owned-test", [go, &ran] {
        go.wait();
        ran = true;
    });
    second.set_value();
    EXPECT_EQ(join_owned_threads(std::chrono::seconds(30)), 0U);
    EXPECT_TRUE(ran.load());  // joined: its work is complete and visible
    EXPECT_EQ(owned_threads(), 0U);
    // The three detached ones still finish their work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Detached threads can no longer be joined, so their counter is polled. Leaving earlier would
    // also destroy finished while they still hold a reference to it.
    while (finished.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace velmora::runtime
