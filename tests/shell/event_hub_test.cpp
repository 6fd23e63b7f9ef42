/*
 * Checks that the hub holds events until the page is ready, tracks what the page listens to, and
 * accepts only plain event names. The hub hands its work to a function given at construction; a
 * fake loop stores that work so that a test decides when it runs. Delivery to the sink needs both
 * the work to have run and the page to be ready.
 */
#include "shell/event_hub.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// Runs posted work when asked, as the main loop would.
struct FakeMainLoop {
    std::vector<std::function<void()>> tasks;
    void run() {
        // The list is moved out before it is walked, so a task that posts another one does not
        // grow the vector under the loop; the new task waits for the next run.
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& task : now)
            task();
    }
};

TEST(EventHubTest, HoldsEventsUntilThePageIsReady) {
    FakeMainLoop loop;
    EventHub hub([&](std::function<void()> task) { loop.tasks.push_back(std::move(task)); });
    std::vector<std::string> delivered;
    hub.set_sink([&](const std::string& event, const nlohmann::ordered_json& payload) {
        delivered.push_back(event + "=" + payload.dump());
    });
    hub.emit("PLAYING", 1);
    hub.emit("STOPPED", 2);
    loop.run();
    EXPECT_TRUE(delivered.empty());
    // The loop is not run again before the check, so page_ready itself delivers the held events,
    // in the order they were emitted.
    hub.page_ready();
    EXPECT_EQ(delivered, (std::vector<std::string>{"PLAYING=1", "STOPPED=2"}));

    hub.page_loading();  // a reload holds again
    hub.emit("SEEKED", 3);
    loop.run();
    EXPECT_EQ(delivered.size(), 2u);
    hub.page_ready();
    EXPECT_EQ(delivered.back(), "SEEKED=3");
}

TEST(EventHubTest, KnowsWhatThePageListensTo) {
    EventHub hub([](std::function<void()> task) { task(); });
    std::vector<std::string> hooked;
    hub.on_listen([&](const std::string& event) { hooked.push_back(event); });
    hub.listen("deep-link://new-url", 4);
    EXPECT_TRUE(hub.listening("deep-link://new-url"));
    EXPECT_EQ(hooked, std::vector<std::string>{"deep-link://new-url"});
    // Listeners are removed by the id given to listen, here 4, and not by event name.
    hub.unlisten(4);
    EXPECT_FALSE(hub.listening("deep-link://new-url"));
    hub.listen("x", 5);
    // A page that loads anew has lost its listeners, so the hub forgets them without any unlisten.
    hub.page_loading();
    EXPECT_FALSE(hub.listening("x"));
}

TEST(EventHubTest, AcceptsOnlyPlainEventNames) {
    for (const char* good : {"deep-link://new-url", "store://change", "PLAY_REQUEST_ID_CHANGED",
                             "os-media-controls-seek-forward"}) {
        EXPECT_TRUE(is_valid_event_name(good)) << good;
    }
    for (const char* bad : {"", "a b", "x');alert(1)//", "é"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmora::shell
