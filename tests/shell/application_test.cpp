/*
 * Checks how the application is assembled: the order of its plugins, the context built on a thread
 * of its own with a large stack, and the setup step. The setup test gives the step hooks that only
 * record their names, runs it on a real shell, and compares the record for a usable and for an
 * unusable cache directory. The directory is chosen through XDG_CACHE_HOME, which belongs to the
 * whole process, so the test unsets it at the end.
 */
#include "app/application.hpp"

#include <pthread.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(ApplicationTest, RegistersThePluginsInOrder) {
    std::vector<std::string> names;
    for (const auto& plugin : default_plugins()) {
        names.push_back(plugin->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "deep-link", "shell",
                                               "os", "store", "process", "log", "fs"}));
}

TEST(ApplicationTest, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto built = build_context_on_big_stack([&]() -> Result<context::AppContext> {
        pthread_attr_t attr;
        // Asks for the attributes of the running thread, so the size is the one really in force.
        // The call fills attr with resources that pthread_attr_destroy has to release.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return context::build_context();
    });
    ASSERT_TRUE(built.ok()) << built.error();
    // Two results are nested: the outer one is that of running the function on the big stack, the
    // inner one is what the function itself returned.
    ASSERT_TRUE(built->ok());
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextStackSize);
    EXPECT_EQ((*built)->config.version, "1.14.0");
}

TEST(ApplicationTest, SetUpRunsItsStepsInOrderAndStopsOnTheCacheDirectory) {
    shell::AppShell shell(context::build_context().value());
    std::vector<std::string> steps;
    SetupHooks hooks;
    hooks.updater = [&](shell::AppShell&) -> Status {
        steps.push_back("updater");
        return {};
    };
    hooks.audio_session = [&] { steps.push_back("audio"); };
    hooks.start_orchestrator = [&](std::shared_ptr<AppHandle>) -> Status {
        steps.push_back("orchestrator");
        return {};
    };
    hooks.start_download_manager = [&](std::shared_ptr<AppHandle>) {
        steps.push_back("downloads");
    };
    hooks.media_controls = [&](shell::AppShell&, std::any) -> Status {
        steps.push_back("media");
        return {};
    };

    const std::string home = ::testing::TempDir() + "velmora-setup-test";
    std::filesystem::create_directories(home);
    const std::string blocker = home + "/file";
    // A regular file in place of the cache root: no directory can be created below it, whatever
    // the permissions, so the second run must fail at that step.
    std::ofstream(blocker) << "x";
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ASSERT_TRUE(make_setup_step(hooks)(shell).ok());
    EXPECT_EQ(steps,
              (std::vector<std::string>{"updater", "audio", "orchestrator", "downloads", "media"}));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/cache/com.velmoraapp/image_cache"));

    steps.clear();
    ::setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    auto failed = make_setup_step(hooks)(shell);
    ASSERT_FALSE(failed.ok());
    // Only the prefix is compared, because the rest depends on the reason for the failure.
    EXPECT_TRUE(failed.error().starts_with("Cache directory error: ")) << failed.error();
    // The workers had already started; the media controls never are.
    EXPECT_EQ(steps, (std::vector<std::string>{"updater", "audio", "orchestrator", "downloads"}));
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace velmora::app
