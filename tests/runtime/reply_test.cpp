/*
 * Checks the one-shot reply channel: one side sends at most one answer, the other waits for it in
 * a coroutine or a blocked thread. When either end goes away the other must learn of it: the asker
 * gets an empty result, the answerer a "channel closed" error.
 */
#include "runtime/reply.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/run_support.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

// The answer comes from another runtime's thread; the asker is a coroutine.
TEST(Reply, AnswerFromAnotherThreadReachesTheWaitingCoroutine) {
    ThreadPool shell("reply-test", 2);
    auto [reply_tx, reply_rx] = make_reply<float>();
    std::thread answering([tx = std::move(reply_tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(tx.send(0.5f).ok());
        EXPECT_EQ(tx.send(0.7f).error(), "channel closed") << "one answer only";
    });
    auto answer = testing::run_on(shell.executor(), reply_rx.receive());
    answering.join();
    EXPECT_EQ(answer, 0.5f);
}

TEST(Reply, DroppedReplyEndIsNoAnswer) {
    auto [reply_tx, reply_rx] = make_reply<int>();
    // The empty thread body never touches tx; the end goes away with the closure that owns it.
    std::thread([tx = std::move(reply_tx)] {}).join();  // dropped unanswered
    EXPECT_EQ(testing::run_here(reply_rx.receive()), std::nullopt);
    // Asking again after a failed wait returns empty too, instead of blocking.
    EXPECT_EQ(reply_rx.blocking_receive(), std::nullopt);
}

// The asker is already waiting when the answering side gives up.
TEST(Reply, SenderDroppedWhileTheAskerWaitsIsNoAnswer) {
    ThreadPool shell("reply-test", 2);
    auto [reply_tx, reply_rx] = make_reply<int>();
    std::thread dropping([tx = std::move(reply_tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        auto gone = std::move(tx);
    });
    EXPECT_EQ(testing::run_on(shell.executor(), reply_rx.receive()), std::nullopt);
    dropping.join();
}

TEST(Reply, AnsweringAGoneAskerFails) {
    auto [reply_tx, reply_rx] = make_reply<int>();
    { auto gone = std::move(reply_rx); }
    // The answering side can see that nobody is waiting before it sends.
    EXPECT_TRUE(reply_tx.is_closed());
    EXPECT_EQ(reply_tx.send(1).error(), "channel closed");
}

// A time-out must not use up the receiver: after two of them the answer 4 is still accepted and
// delivered.
TEST(Reply, TimedWaitsEndWithoutAnAnswer) {
    auto [reply_tx, reply_rx] = make_reply<int>();
    EXPECT_EQ(testing::run_here(reply_rx.receive_for(2ms)), std::nullopt);
    EXPECT_EQ(reply_rx.blocking_receive_for(2ms), std::nullopt);
    EXPECT_TRUE(reply_tx.send(4).ok());
    EXPECT_EQ(reply_rx.blocking_receive_for(1s), 4);
}

}  // namespace
}  // namespace velmora::runtime
