// The loop's choice among its queues, on the test output host: with requests
// and interruptions waiting together, neither waits for the other to drain,
// and every item is handled once.

#include <gtest/gtest.h>

#include "audio/virtual_host.hpp"
#include "orchestrator/orchestrator_harness.hpp"
#include "support/log_capture.hpp"

namespace velmora::orchestrator::test {
namespace {

TEST(OrchestratorLoop, SeededDrawServesEveryQueueAndLosesNothing) {
    for (const std::uint64_t seed : {1U, 7U, 42U}) {
        velmora::test::LogCapture log;
        testing::TempDir dir;
        interruption::NotificationCenter center;
        auto host = std::make_shared<audio::VirtualHost>("PulseAudio");
        host->add_output("Virtual Stereo", "virtual_stereo", audio::DeviceConfig{});
        host->set_default("virtual_stereo");

        OrchestratorOptions options;
        options.hosts = {host};
        options.interruption = {&center, false};
        options.queue_seed = seed;
        options.worker_threads = 2;
        Orchestrator orchestrator(options);
        orchestrator.init(std::make_shared<RecordingAppHandle>(dir.path()));

        constexpr int kEach = 100;
        auto [tx, rx] = runtime::make_channel<OrchestratorCommand>(runtime::kCommandQueueBound);
        std::vector<runtime::ReplyReceiver<std::vector<SpeakerResponse>>> replies;
        for (int i = 0; i < kEach; ++i) {
            auto [reply_tx, reply_rx] = runtime::make_reply<std::vector<SpeakerResponse>>();
            replies.push_back(std::move(reply_rx));
            ASSERT_TRUE(tx.try_send(command::GetSpeakers{std::move(reply_tx)}));
            interruption::post_interruption_ended(false, center);
        }

        std::stop_source stop;
        std::thread thread([&, rx = std::move(rx)]() mutable {
            EXPECT_TRUE(orchestrator.run(std::move(rx), stop.get_token()));
        });
        for (auto& reply : replies) {
            EXPECT_TRUE(reply.blocking_receive_for(velmora::test::kEventDeadline))
                << "every request is answered";
        }
        ASSERT_TRUE(log.wait_for("orchestrator", "Interruption ended: false"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log.count("orchestrator", "Interruption ended: false") < kEach &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        stop.request_stop();
        thread.join();

        // The order in which the loop took them.
        std::string order;
        for (const auto& line : log.messages("orchestrator", "info")) {
            if (line == "Issuing get_speakers command") {
                order += 'c';
            } else if (line == "Interruption ended: false") {
                order += 'i';
            }
        }
        ASSERT_EQ(order.size(), 2U * kEach) << "seed " << seed;
        EXPECT_EQ(std::count(order.begin(), order.end(), 'i'), kEach);
        // Both waiting: the empty event queue passes its turn to the
        // interruptions and the empty device-change queue to the requests,
        // so each takes about one pass in two.
        const auto first = order.substr(0, 90);
        const auto interruptions = std::count(first.begin(), first.end(), 'i');
        EXPECT_GT(interruptions, 25) << "seed " << seed << ": " << order;
        EXPECT_LT(interruptions, 65) << "seed " << seed << ": " << order;
        EXPECT_NE(first.find('c'), std::string::npos) << "requests are not starved";
    }
}

}  // namespace
}  // namespace velmora::orchestrator::test
