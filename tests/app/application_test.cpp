/*
 * Tests the parts of application start-up whose order or limits other code depends on: the plugin
 * list, the command queues, the handle that workers keep, the thread that builds the context, and
 * the set-up steps. Most tests build a real AppShell from the built context. The set-up test swaps
 * each step for a hook that records its name, so the order can be compared without starting any
 * real service.
 */
#include "app/application.hpp"

#include <pthread.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// Comparing whole vectors checks order as well as content, so adding or moving a plugin means
// changing this list too.
TEST(ApplicationTest, RegistersThePluginsInOrder) {
    std::vector<std::string> names;
    for (const auto& plugin : default_plugins()) {
        names.push_back(plugin->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "deep-link", "shell",
                                               "os", "store", "process", "log", "fs"}));
}

TEST(ApplicationTest, CommandQueuesHoldAHundredAndTheirSendersAreSharedState) {
    struct Command {
        int n;
    };
    shell::AppShell shell(context::build_context().value());
    auto receiver = register_command_queue<Command>(shell);
    // The sender is looked up by its type alone, so each queue needs a command type of its own;
    // the local Command serves that purpose here.
    auto sender = shell.state<runtime::Sender<Command>>();
    ASSERT_NE(sender, nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sender->try_send(Command{i}).ok()) << i;
    }
    // Sends 0 to 99 filled the queue, so this one, the 101st, must be refused at once instead of
    // waiting. Taking one command out below frees exactly the slot that the last send needs.
    auto full = sender->try_send(Command{100});
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), runtime::kChannelFull);
    EXPECT_EQ(receiver.try_receive()->n, 0);  // first in, first out
    EXPECT_TRUE(sender->try_send(Command{100}).ok());
}

TEST(ApplicationTest, EmittingThroughTheHandleAfterTheShellIsGoneDoesNothing) {
    // The inner block destroys the shell while the handle declared outside it lives on.
    std::shared_ptr<shell::AppHandle> handle;
    {
        shell::AppShell shell(context::build_context().value());
        handle = shell.handle();
    }
    // A worker that outlives the shell (a restart after an update) still
    // holds the handle and emits.
    for (int i = 0; i < 3; ++i) {
        handle->emit("zone_event", {{"n", i}});  // does nothing, and does not crash
    }
}

TEST(ApplicationTest, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // The lambda fills the locals above by reference, which works because the call returns only
    // after its thread has run it.
    auto built = build_context_on_big_stack([&]() -> Result<context::AppContext> {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return context::build_context();
    });
    ASSERT_TRUE(built.ok()) << built.error();
    // There are two results to check: the outer one tells whether the thread ran, the inner one
    // whether the context was built.
    ASSERT_TRUE(built->ok());
    EXPECT_TRUE(other_thread);
    // The system may give a thread more stack than was asked for, so this is a lower bound.
    EXPECT_GE(stack, kContextStackSize);
    // The version is pinned, so raising the application's version means changing this line.
    EXPECT_EQ((*built)->config.version, "1.14.0");
}

TEST(ApplicationTest, SetUpRunsItsStepsInOrderAndStopsWhenTheCacheFails) {
    shell::AppShell shell(context::build_context().value());
    std::vector<std::string> steps;
    bool cache_fails = false;
    SetupHooks hooks;
    hooks.updater = [&](shell::AppShell&) -> Status {
        steps.push_back("updater");
        return {};
    };
    hooks.audio_session = [&] { steps.push_back("audio"); };
    hooks.start_orchestrator = [&](std::shared_ptr<shell::AppHandle>) -> Status {
        steps.push_back("orchestrator");
        return {};
    };
    hooks.start_download_manager = [&](shell::AppShell&) { steps.push_back("downloads"); };
    hooks.build_image_cache = [&]() -> Result<ImageCachePtr> {
        steps.push_back("cache");
        if (cache_fails) {
            return error("Cache directory error: HOME is not set");
        }
        // A default-constructed pointer still counts as success, so the media step is expected to
        // run after it.
        return ImageCachePtr();
    };
    hooks.media_controls = [&](shell::AppShell&, ImageCachePtr) -> Status {
        steps.push_back("media");
        return {};
    };

    ASSERT_TRUE(make_setup_step(hooks)(shell).ok());
    EXPECT_EQ(steps, (std::vector<std::string>{"updater", "audio", "orchestrator", "downloads",
                                               "cache", "media"}));
    // The hooks hold `steps` and `cache_fails` by reference, so clearing one and setting the other
    // is enough to prepare a second run with the same hooks.
    steps.clear();
    cache_fails = true;
    auto failed = make_setup_step(hooks)(shell);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Cache directory error: HOME is not set");
    // The workers had already started; the media controls never are.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"updater", "audio", "orchestrator", "downloads", "cache"}));
}

}  // namespace
}  // namespace velmora::app
