/*
 * Checks two promises under threads: a reply shared by several threads delivers one answer, and
 * events emitted on a worker reach the sink in order on the thread that runs the posted work.
 */
#include "shell/reply.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/event_hub.hpp"

namespace velmora::shell {
namespace {

TEST(ReplyConcurrencyTest, ManyThreadsAnswerOnceOnly) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> delivered{0};
        {
            // The inner scope destroys every copy of the reply before the count is read, so
            // anything sent as the last copy goes away would be counted too.
            Reply reply([&](Answer) { ++delivered; });
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([reply, t] {
                    Reply copy = reply;
                    copy.resolve(t);
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        }
        EXPECT_EQ(delivered.load(), 1);
    }
}

TEST(ReplyConcurrencyTest, EventsFromWorkersArriveInOrderOnTheLoopThread) {
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    EventHub hub([&](std::function<void()> task) {
        // Called on the worker through emit, hence the lock. After the join below only this thread
        // is left, and the list is read without it.
        std::lock_guard lock(mutex);
        posted.push_back(std::move(task));
    });
    std::vector<int> seen;
    hub.set_sink([&](const std::string&, const nlohmann::ordered_json& payload) {
        seen.push_back(payload.get<int>());
    });
    hub.page_ready();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            hub.emit("TIME_UPDATE", i);
        }
    });
    worker.join();
    for (auto& task : posted) {
        task();
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

}  // namespace
}  // namespace velmora::shell
