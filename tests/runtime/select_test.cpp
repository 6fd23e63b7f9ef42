/*
 * Checks Select, which waits on several channels at once and returns each item as a variant whose
 * index names the channel it came from. Most tests feed the three queues of Queues, take items
 * through receive, try_receive or the blocking variants, and sort them into Taken to compare
 * contents and order. Order is promised within a channel, not between channels. An empty result
 * can mean that all channels are closed, that time ran out or that a stop was requested, so the
 * tests check which one applies.
 */
#include "runtime/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stop_token>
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

// Shaped like the orchestrator's loop: a bounded command queue and two
// unbounded event queues.
struct Queues {
    // The members start as empty handles, and std::tie assigns both ends of each new channel to
    // them.
    Queues() {
        std::tie(commands_tx, commands_rx) = make_channel<int>(100);
        std::tie(events_tx, events_rx) = make_unbounded_channel<std::string>();
        std::tie(interruptions_tx, interruptions_rx) = make_unbounded_channel<int>();
    }
    Sender<int> commands_tx;
    Receiver<int> commands_rx;
    Sender<std::string> events_tx;
    Receiver<std::string> events_rx;
    Sender<int> interruptions_tx;
    Receiver<int> interruptions_rx;
};

// What a select loop took from each channel, in order.
struct Taken {
    std::vector<int> commands;
    std::vector<std::string> events;
    std::vector<int> interruptions;

    // The variant holds int twice, so items must be told apart by index; std::get<int> would not
    // compile. The indexes follow the order in which the receivers are given to Select: commands,
    // events, interruptions.
    void add(std::variant<int, std::string, int>&& item) {
        switch (item.index()) {
            case 0:
                commands.push_back(std::get<0>(item));
                break;
            case 1:
                events.push_back(std::get<1>(std::move(item)));
                break;
            default:
                interruptions.push_back(std::get<2>(item));
        }
    }
};

// Returns n consecutive numbers beginning at from: iota(3, 1000) gives 1000, 1001, 1002.
std::vector<int> iota(int n, int from = 0) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = from + i;
    }
    return v;
}

TEST(Select, TakesEverythingWhenEveryChannelIsReadyAtOnce) {
    // Repeated with several seeds, because the contents of each channel must come out complete and
    // in order whatever the seed.
    for (std::uint64_t seed : {1u, 2u, 3u, 42u}) {
        SCOPED_TRACE(seed);
        Queues q;
        for (int i = 0; i < 50; ++i) {
            // 50 commands fit into the bounded queue of 100, so try_send succeeds with no one
            // receiving yet.
            ASSERT_TRUE(q.commands_tx.try_send(i).ok());
            ASSERT_TRUE(q.events_tx.try_send(std::to_string(i)).ok());
            ASSERT_TRUE(q.interruptions_tx.try_send(1000 + i).ok());
        }
        // Dropping the last senders closes the channels with their items still queued. Without
        // this the loop below would wait forever after the final item.
        q.commands_tx = {};
        q.events_tx = {};
        q.interruptions_tx = {};

        Select select(seed, q.commands_rx, q.events_rx, q.interruptions_rx);
        auto taken = run_here([&]() -> asio::awaitable<Taken> {
            Taken t;
            while (auto item = co_await select.receive()) {
                t.add(std::move(*item));
            }
            co_return t;
        }());
        EXPECT_EQ(taken.commands, iota(50));
        EXPECT_EQ(taken.interruptions, iota(50, 1000));
        ASSERT_EQ(taken.events.size(), 50u);
        EXPECT_EQ(taken.events.back(), "49");
        EXPECT_TRUE(select.all_closed());
    }
}

// Under constant load on every channel, each is chosen about a third of the
// time: none starves behind another.
TEST(Select, NoChannelStarvesUnderConstantLoad) {
    Queues q;
    Select select(7, q.commands_rx, q.events_rx, q.interruptions_rx);
    std::array<int, 3> chosen{};
    for (int pass = 0; pass < 3000; ++pass) {
        // Keep every queue non-empty.
        while (q.commands_tx.try_send(0).ok()) {
        }
        // One item is added per pass and at most one is taken, so this queue is never empty when
        // the choice is made.
        ASSERT_TRUE(q.events_tx.try_send("e").ok());
        ASSERT_TRUE(q.interruptions_tx.try_send(0).ok());
        auto item = select.try_receive();
        ASSERT_TRUE(item.has_value());
        ++chosen[item->index()];
    }
    // 3000 passes over three channels average 1000 each; the bounds allow a deviation of just
    // under 200 either way.
    for (int count : chosen) {
        EXPECT_GT(count, 800);
        EXPECT_LT(count, 1200);
    }
}

TEST(Select, ReportsClosedChannelsAndKeepsServingTheOthers) {
    Queues q;
    Select select(1, q.commands_rx, q.events_rx, q.interruptions_rx);
    ASSERT_TRUE(q.events_tx.try_send("last").ok());
    q.events_tx = {};
    EXPECT_FALSE(select.is_closed(1));  // still holds "last"

    auto item = select.try_receive();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(std::get<1>(*item), "last");
    // Taking "last" emptied a channel that had no sender left, and that is the moment it counts as
    // closed.
    EXPECT_TRUE(select.is_closed(1));
    EXPECT_FALSE(select.is_closed(0));
    EXPECT_FALSE(select.all_closed());

    // The others still wake it.
    std::thread late([tx = q.interruptions_tx]() mutable {
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(tx.try_send(9).ok());
    });
    auto woke = run_here(select.receive());
    late.join();
    ASSERT_TRUE(woke.has_value());
    EXPECT_EQ(woke->index(), 2u);

    // Closes one channel explicitly and the other by dropping its sender; Select has to treat both
    // alike.
    q.commands_tx.close();
    q.interruptions_tx = {};
    EXPECT_EQ(run_here(select.receive()), std::nullopt);
    EXPECT_TRUE(select.all_closed());
}

// Producers on plain threads and on the pool feed all three queues while one
// coroutine selects: nothing is lost and each producer's order holds.
TEST(Select, ConcurrentProducersLoseNothing) {
    constexpr int kPerQueue = 3'000;
    ThreadPool pool("select-test", 3);
    Queues q;
    // The senders are moved out of q, not copied, so each channel closes when its producer
    // finishes. That is what ends the receive loop.
    std::thread commands([tx = std::move(q.commands_tx)]() mutable {
        for (int i = 0; i < kPerQueue; ++i) {
            // 3,000 items go through a queue of 100, so this producer depends on the consumer
            // making room.
            ASSERT_TRUE(tx.blocking_send(i).ok());
        }
    });
    std::thread events([tx = std::move(q.events_tx)]() mutable {
        for (int i = 0; i < kPerQueue; ++i) {
            ASSERT_TRUE(tx.try_send(std::to_string(i)).ok());
        }
    });
    auto interruptions = asio::co_spawn(
        pool.executor(),
        [tx = std::move(q.interruptions_tx)]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < kPerQueue; ++i) {
                // The channel is unbounded, yet send is awaited here so that the coroutine way of
                // sending is covered as well.
                EXPECT_TRUE((co_await tx.send(i)).ok());
            }
        },
        asio::use_future);

    Select select(99, q.commands_rx, q.events_rx, q.interruptions_rx);
    auto taken = run_on(pool.executor(), [&]() -> asio::awaitable<Taken> {
        Taken t;
        while (auto item = co_await select.receive()) {
            t.add(std::move(*item));
        }
        co_return t;
    }());
    commands.join();
    events.join();
    interruptions.get();

    // Comparing whole vectors catches a lost, repeated or reordered item alike.
    EXPECT_EQ(taken.commands, iota(kPerQueue));
    EXPECT_EQ(taken.interruptions, iota(kPerQueue));
    ASSERT_EQ(taken.events.size(), static_cast<std::size_t>(kPerQueue));
    for (int i = 0; i < kPerQueue; ++i) {
        ASSERT_EQ(taken.events[i], std::to_string(i));
    }
}

// The orchestrator's shape: a plain thread takes everything concurrent
// producers send, then a stop ends its wait although every queue stays open.
TEST(Select, PlainThreadConsumerLosesNothingAndEndsOnStop) {
    constexpr int kPerQueue = 2'000;
    Queues q;
    std::stop_source stop;
    // Lets the test thread follow progress while the consumer runs. It must not read taken itself
    // before the join, as that is a plain struct filled by the other thread.
    std::atomic<int> count{0};
    Taken taken;
    std::thread consumer([&] {
        Select select(11, q.commands_rx, q.events_rx, q.interruptions_rx);
        while (!stop.stop_requested()) {
            // The token lets a stop end the wait even though no item comes and no channel closes.
            auto item = select.blocking_receive(stop.get_token());
            if (!item) {
                return;
            }
            taken.add(std::move(*item));
            ++count;
        }
    });
    // The producers get copies, so q keeps a sender for every channel and none of them closes when
    // the threads end.
    std::thread commands([tx = q.commands_tx]() mutable {
        for (int i = 0; i < kPerQueue; ++i) {
            ASSERT_TRUE(tx.blocking_send(i).ok());
        }
    });
    std::thread events([tx = q.events_tx]() mutable {
        for (int i = 0; i < kPerQueue; ++i) {
            ASSERT_TRUE(tx.try_send(std::to_string(i)).ok());
        }
    });
    std::thread interruptions([tx = q.interruptions_tx]() mutable {
        for (int i = 0; i < kPerQueue; ++i) {
            ASSERT_TRUE(tx.try_send(i).ok());
        }
    });
    commands.join();
    events.join();
    interruptions.join();
    // Waits for 3 * 2,000 = 6,000 items. If some were lost the deadline ends the loop, and the
    // comparisons below fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count < 3 * kPerQueue && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(5ms);  // the consumer is waiting again
    stop.request_stop();
    consumer.join();

    EXPECT_EQ(taken.commands, iota(kPerQueue));
    EXPECT_EQ(taken.interruptions, iota(kPerQueue));
    ASSERT_EQ(taken.events.size(), static_cast<std::size_t>(kPerQueue));
    EXPECT_EQ(taken.events.back(), std::to_string(kPerQueue - 1));
    // The channel is still open, so it was the stop that ended the consumer.
    EXPECT_FALSE(q.commands_tx.is_closed());
}

TEST(Select, TimedAndBlockingWaitsTimeOutWithoutTakingAnything) {
    Queues q;
    Select select(5, q.commands_rx, q.events_rx, q.interruptions_rx);
    EXPECT_EQ(run_here(select.receive_for(2ms)), std::nullopt);
    EXPECT_EQ(select.blocking_receive_for(2ms), std::nullopt);
    // Tells the two empty results above apart from the end of all channels.
    EXPECT_FALSE(select.all_closed());

    std::thread producer([tx = q.commands_tx]() mutable {
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(tx.try_send(3).ok());
    });
    // The command arrives after about 5 ms; the 10 s only bound the wait if the wake-up fails.
    auto item = select.blocking_receive_for(10s);
    producer.join();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(std::get<0>(*item), 3);
}

}  // namespace
}  // namespace velmora::runtime
