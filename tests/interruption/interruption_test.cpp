/*
 * Checks the path of an interruption from a notification to the orchestrator's queue, without a
 * sound server. The first test feeds single notifications to the reader and compares the decoded
 * result. The next two post on a NotificationCenter of their own and look at what an initialized
 * manager puts on its channel, while it lives, after it is gone and after the receiver closes. The
 * last one drives the shared audio session and reads both its state and its log lines.
 */
#include <gtest/gtest.h>

#include "interruption/audio_session.hpp"
#include "interruption/interruption_manager.hpp"
#include "support/log_capture.hpp"

namespace velmora::interruption {
namespace {

using nlohmann::json;

// One notification and what must be read from it. A user_info of nullopt is a notification without
// any, which differs from an empty object; an expected nullopt means that no interruption is read.
struct ReadCase {
    const char* name;
    std::optional<json> user_info;
    std::optional<InterruptionType> expected;
};

// The type must be a JSON number: 1.5 still reads as began, while the text "1" and the boolean
// true read as nothing. For ended, only the number 1 as option allows a resume; a missing option,
// 2 or "1" all give ended(false).
TEST(ReadInterruption, FollowsTheTypeAndOptionKeys) {
    const std::vector<ReadCase> cases = {
        {"no user info", std::nullopt, std::nullopt},
        {"empty user info", json::object(), std::nullopt},
        {"user info not an object", json::array({1}), std::nullopt},
        {"type not a number", json{{kInterruptionTypeKey, "1"}}, std::nullopt},
        {"type a bool", json{{kInterruptionTypeKey, true}}, std::nullopt},
        {"began", json{{kInterruptionTypeKey, 1}}, InterruptionType::began()},
        {"began ignores the option", json{{kInterruptionTypeKey, 1}, {kInterruptionOptionKey, 1}},
         InterruptionType::began()},
        {"began as a fraction", json{{kInterruptionTypeKey, 1.5}}, InterruptionType::began()},
        {"ended without option", json{{kInterruptionTypeKey, 0}}, InterruptionType::ended(false)},
        {"ended may resume", json{{kInterruptionTypeKey, 0}, {kInterruptionOptionKey, 1}},
         InterruptionType::ended(true)},
        {"ended with another option", json{{kInterruptionTypeKey, 0}, {kInterruptionOptionKey, 2}},
         InterruptionType::ended(false)},
        {"ended with a text option", json{{kInterruptionTypeKey, 0}, {kInterruptionOptionKey, "1"}},
         InterruptionType::ended(false)},
        {"unknown type", json{{kInterruptionTypeKey, 2}}, std::nullopt},
        {"negative type", json{{kInterruptionTypeKey, -1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = read_interruption(Notification{kInterruptionNotification, c.user_info});
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(InterruptionManager, PostsEachNotificationOnTheQueueUntilDropped) {
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    {
        // The sender is not moved here, so the test keeps its own end after the manager is
        // destroyed.
        InterruptionManager manager(tx, {&center, false});
        post_interruption_began(center);  // not observing before init
        EXPECT_FALSE(rx.try_receive());

        manager.init();
        manager.init();  // a second init registers nothing more
        post_interruption_began(center);
        post_interruption_ended(true, center);
        post_interruption_ended(false, center);
        post_interruption_notification(json{{kInterruptionTypeKey, 7}}, center);
        center.post(Notification{"SomeOtherNotification", json{{kInterruptionTypeKey, 1}}});

        // The receives follow the order of the posts. Had the second init registered another
        // observer, a second began would stand where ended(true) is expected. Type 7 and the
        // foreign notification name add nothing, so the fourth receive finds the queue empty.
        EXPECT_EQ(rx.try_receive(), InterruptionType::began());
        EXPECT_EQ(rx.try_receive(), InterruptionType::ended(true));
        EXPECT_EQ(rx.try_receive(), InterruptionType::ended(false));
        EXPECT_FALSE(rx.try_receive());
    }
    post_interruption_began(center);  // the observer left with the manager
    EXPECT_FALSE(rx.try_receive());
}

TEST(InterruptionManager, AClosedQueueDropsTheMessageQuietly) {
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    InterruptionManager manager(std::move(tx), {&center, false});
    manager.init();
    // The receiver closes while the manager still observes, so the next post reaches a manager
    // whose queue takes nothing more.
    rx.close();
    post_interruption_began(center);  // must neither block nor throw
    SUCCEED();
}

TEST(AudioSession, SetUpActivateAndDeactivateLogTheirLines) {
    test::LogCapture log;
    setup_av_audio_session();
    activate_av_audio_session();
    // The session is one shared instance, so its state outlasts this test; the deactivation leaves
    // it inactive for whatever runs next.
    auto& session = AudioSession::shared_instance();
    EXPECT_EQ(session.category(), SessionCategory::Playback);
    EXPECT_TRUE(session.is_active());
    deactivate_av_audio_session();
    EXPECT_FALSE(session.is_active());
    // The whole list is compared, so an extra info line or another order fails as well.
    EXPECT_EQ(log.messages("interruption", "info"),
              (std::vector<std::string>{"Setup AVAudioSession", "Activate AVAudioSession",
                                        "Deactivate AVAudioSession"}));
}

}  // namespace
}  // namespace velmora::interruption
