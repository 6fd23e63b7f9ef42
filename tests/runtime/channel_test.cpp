/*
 * Exercises bounded and unbounded channels with coroutines and plain threads on either end. The
 * tests make a sender and receiver pair, push items through send, blocking_send or try_send, and
 * check what arrives and which error a refused send reports. Two rules shape them: a channel
 * closes once its last sender is gone, so a test that drains to the end must give up its own
 * handle, and the receiver reports closed only after the queue is empty. Cancelled and timed-out
 * operations must leave the queue as if they had never run.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/run_support.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_here;
using testing::run_on;

// Items of different producers interleave freely, so the pair identifies each one: seq counts from
// 0 within its own producer, and order is checked per producer.
struct Tagged {
    int producer;
    int seq;
};

// Half the producers are coroutines, half plain threads: both wait for room.
TEST(Channel, ManyProducersThroughBoundedChannelLoseAndDuplicateNothing) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 10'000;
    ThreadPool pool("channel-test", 4);
    // Room for 100 items against 8 * 10,000 = 80,000 sent, so producers keep running into a full
    // channel and have to wait for the receiver.
    auto [tx, rx] = make_channel<Tagged>(100);

    std::vector<std::future<void>> coroutine_producers;
    std::vector<std::thread> thread_producers;
    for (int p = 0; p < kProducers; ++p) {
        if (p % 2 == 0) {
            // The lambda is passed uncalled: co_spawn then keeps the closure, and with it tx and
            // p, alive as long as the coroutine runs. Calling it here would leave the coroutine
            // with captures of a dead temporary.
            coroutine_producers.push_back(asio::co_spawn(
                pool.executor(),
                [tx = tx, p]() mutable -> asio::awaitable<void> {
                    for (int i = 0; i < kPerProducer; ++i) {
                        auto status = co_await tx.send(Tagged{p, i});
                        // EXPECT rather than ASSERT, because ASSERT expands to a plain return,
                        // which a coroutine may not contain.
                        EXPECT_TRUE(status.ok());
                    }
                },
                asio::use_future));
        } else {
            thread_producers.emplace_back([tx = tx, p]() mutable {
                for (int i = 0; i < kPerProducer; ++i) {
                    EXPECT_TRUE(tx.blocking_send(Tagged{p, i}).ok());
                }
            });
        }
    }
    tx = Sender<Tagged>{};  // the channel closes when the last producer is done

    // Here the lambda is called at once, which works because run_on blocks until the coroutine
    // ends, and the temporary closure lives until the end of this full expression.
    auto next_seq = run_on(pool.executor(), [&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> next(kProducers, 0);
        while (auto item = co_await rx.receive()) {
            // next[p] is the sequence number due from producer p. After 0 to 4 have arrived it is
            // 5; a lost item would show up as 6, a repeated one as 4.
            EXPECT_EQ(item->seq, next[item->producer]) << "producer " << item->producer;
            next[item->producer] = item->seq + 1;
        }
        co_return next;
    }());

    // get() also rethrows an exception that ended a producer coroutine.
    for (auto& f : coroutine_producers) {
        f.get();
    }
    for (auto& t : thread_producers) {
        t.join();
    }
    // The last number due equals the count received, so a producer whose tail went missing would
    // end below 10,000.
    EXPECT_EQ(next_seq, std::vector<int>(kProducers, kPerProducer));
}

// Closing from the sending side keeps what was queued for the receiver.
TEST(Channel, ClosedChannelDrainsBeforeReportingClosed) {
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer, so both ways of closing fit
        // in one table.
        void (*close)(Sender<int>& first, Sender<int>& second);
    };
    const Case cases[] = {
        {"one sender closes", [](Sender<int>& first, Sender<int>&) { first.close(); }},
        {"every sender dropped",
         [](Sender<int>& first, Sender<int>& second) {
             first = Sender<int>{};
             second = Sender<int>{};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_channel<int>(10);
        auto second = tx;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(tx.try_send(i).ok());
        }
        c.close(tx, second);
        // In the first case second is still attached, but its sibling closed the channel for both;
        // in the other case it is an empty handle. Both report the same error.
        EXPECT_EQ(second.try_send(9).error(), "channel closed");
        // Three items are still queued, so the receiving side does not count as closed yet.
        EXPECT_FALSE(rx.is_closed());
        auto got = run_here([&]() -> asio::awaitable<std::vector<int>> {
            std::vector<int> out;
            while (auto item = co_await rx.receive()) {
                out.push_back(*item);
            }
            co_return out;
        }());
        EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(rx.is_closed());
    }
}

TEST(Channel, DroppedReceiverFailsSendersAndWakesThoseWaitingForRoom) {
    ThreadPool pool("channel-test", 2);
    // With room for one item, the first try_send fills the channel; the later senders have to wait
    // or be refused.
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1).ok());
    EXPECT_EQ(tx.try_send(2).error(), "channel full");

    auto waiting_coroutine =
        asio::co_spawn(pool.executor(), tx.send(3), asio::use_future);  // waits for room
    // Carries the thread's status back to the test thread, where it is compared.
    std::promise<Status> thread_status;
    std::thread waiting_thread(
        [&, tx = tx]() mutable { thread_status.set_value(tx.blocking_send(4)); });

    std::this_thread::sleep_for(20ms);  // let both park; the outcome is the same if they have not
    { auto gone = std::move(rx); }

    // Neither 3 nor 4 ever found room, so both waits can end only through the receiver's
    // disappearance.
    EXPECT_EQ(waiting_coroutine.get().error(), "channel closed");
    EXPECT_EQ(thread_status.get_future().get().error(), "channel closed");
    waiting_thread.join();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(5).error(), "channel closed");
    EXPECT_EQ(run_on(pool.executor(), tx.send(6)).error(), "channel closed");
}

// The item 1 was accepted before the close and must stay available, while the waiting send of 2
// must be refused. If that thread starts late, it meets a closed channel and gets the same error.
TEST(Channel, ReceiverCloseRefusesSendsButKeepsQueuedItems) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1).ok());
    std::thread waiting(
        [tx = tx]() mutable { EXPECT_EQ(tx.blocking_send(2).error(), "channel closed"); });
    std::this_thread::sleep_for(10ms);
    rx.close();
    waiting.join();
    EXPECT_EQ(tx.try_send(3).error(), "channel closed");
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    // Checked after the queue is drained, since a remaining item would keep this false.
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, CancelledSendQueuesNothing) {
    ThreadPool pool("channel-test", 1);
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1).ok());
    auto send = testing::spawn_cancellable(pool.executor(), tx.send(2));
    std::this_thread::sleep_for(10ms);  // parked, waiting for room
    send.cancel();
    EXPECT_FALSE(send.result.get().has_value());
    // Taking 1 makes room. Had the cancelled send stayed behind, its 2 would turn up in the next
    // receive.
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    // The only slot is free again, so the cancelled send holds no claim on it either.
    EXPECT_TRUE(tx.try_send(3).ok());
}

// Receives cancelled at every stage (before waiting, while waiting, after
// taking) while a producer keeps sending: every item arrives exactly once.
TEST(Channel, CancelledReceiveSwallowsNothing) {
    constexpr int kItems = 1'000;
    ThreadPool pool("channel-test", 1);
    auto [tx, rx] = make_unbounded_channel<int>();
    std::promise<void> go;  // the producer starts once a receive was cancelled
    std::thread producer([tx = std::move(tx), started = go.get_future()]() mutable {
        started.wait();
        for (int i = 0; i < kItems; ++i) {
            ASSERT_TRUE(tx.try_send(i).ok());
            if (i % 8 == 0) {
                std::this_thread::sleep_for(200us);
            }
        }
    });

    std::vector<int> got;
    int cancelled = 0;
    // Each round posts its cancellation right behind the spawn, so it races the receive and may
    // come too late to stop it. A receive that already took an item must then deliver it.
    for (;;) {
        auto receive = testing::spawn_cancellable(pool.executor(), rx.receive());
        receive.cancel();
        auto outcome = receive.result.get();
        // Two layers of optional: an empty outer one means cancelled, an empty inner one means the
        // channel ended, and otherwise the item is inside.
        if (!outcome) {
            // Until the producer starts, the channel is open and empty, so the first receive can
            // end only by cancellation. The promise may be set just once, hence the check for the
            // first.
            if (cancelled++ == 0) {
                go.set_value();
            }
        } else if (*outcome) {
            got.push_back(**outcome);
        } else {
            break;  // closed and drained
        }
    }
    producer.join();

    EXPECT_GT(cancelled, 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(got[i], i);
    }
}

// Timed receives racing a producer: a time-out never costs an item.
TEST(Channel, TimedReceiveLosesNothingToTimeOuts) {
    constexpr int kItems = 500;
    ThreadPool pool("channel-test", 2);
    auto [tx, rx] = make_unbounded_channel<int>();
    std::promise<void> go;  // the producer starts once a receive timed out
    std::thread producer([tx = std::move(tx), started = go.get_future()]() mutable {
        started.wait();
        for (int i = 0; i < kItems; ++i) {
            ASSERT_TRUE(tx.try_send(i).ok());
            if (i % 8 == 0) {
                std::this_thread::sleep_for(300us);
            }
        }
    });
    using Outcome = std::pair<std::vector<int>, int>;
    auto [got, timeouts] = run_on(pool.executor(), [&]() -> asio::awaitable<Outcome> {
        std::vector<int> out;
        int missed = 0;
        for (;;) {
            if (auto item = co_await rx.receive_for(100us)) {
                // An empty result means either a time-out or the end of the channel, so
                // is_closed() has to tell them apart. It stays false while items are queued, so
                // one that arrives just after a time-out is fetched in the next round.
                out.push_back(*item);
            } else if (rx.is_closed()) {
                break;
            } else if (missed++ == 0) {
                go.set_value();
            }
        }
        co_return Outcome{out, missed};
    }());
    producer.join();

    EXPECT_GT(timeouts, 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(got[i], i);
    }
}

// The path the audio thread uses: a plain thread's try_send wakes a waiting
// coroutine, which resumes on its own executor.
TEST(Channel, UnboundedSendFromPlainThreadWakesCoroutineOnItsExecutor) {
    ThreadPool pool("channel-test", 1);
    auto [tx, rx] = make_unbounded_channel<std::string>();
    auto received = asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<std::pair<std::string, bool>> {
            auto item = co_await rx.receive();
            // Read right after the await, this shows which thread resumed the coroutine: the
            // pool's, not the sender's.
            const bool on_pool = pool.context().get_executor().running_in_this_thread();
            co_return std::pair{item.value_or(""), on_pool};
        },
        asio::use_future);
    std::this_thread::sleep_for(10ms);
    std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.try_send("ended").ok()); }).join();
    auto [text, on_pool] = received.get();
    EXPECT_EQ(text, "ended");
    EXPECT_TRUE(on_pool);
}

TEST(Channel, BlockingReceiveTimesOutWithoutClosing) {
    auto [tx, rx] = make_unbounded_channel<int>();
    EXPECT_EQ(rx.blocking_receive_for(5ms), std::nullopt);
    EXPECT_FALSE(rx.is_closed());
    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(tx.try_send(7).ok());
    });
    // The 10 s are only an upper limit; the item should end the wait after about 5 ms.
    EXPECT_EQ(rx.blocking_receive_for(10s), 7);
    producer.join();
    // The finished thread owned the only sender, so this wait without a time limit ends at once.
    EXPECT_EQ(rx.blocking_receive(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

}  // namespace
}  // namespace velmora::runtime
