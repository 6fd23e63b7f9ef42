/*
 * Checks what the page's now-playing commands return when the OS facility refuses, throws, or has
 * no session bus behind it. A fixture builds a manager around the given controls, a recording
 * application handle and a fresh image cache, and the tests then issue commands and compare the
 * result or its error text. One throw inside the facility leaves the manager refusing later
 * updates, so the order of calls matters in that test.
 */
#include "os_media_controls/os_media_controls_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "image_cache/image_server.hpp"
#include "os_media_controls/mpris_media_controls.hpp"
#include "os_media_controls/recording_app_handle.hpp"

namespace velmora::os_media_controls {
namespace {

namespace fs = std::filesystem;
using testing::RecordingAppHandle;
using testing::run_awaitable;

// Stands in for an OS facility that breaks, which the real one cannot be made
// to do on demand.
class BrokenMediaControls : public MediaControls {
  public:
    enum class Mode { Refuses, Throws };
    explicit BrokenMediaControls(Mode mode) : mode_(mode) {}

    // Records only whether the handler passed in was callable, which lets a test see if init() got
    // as far as attaching.
    void attach(Handler handler) override { attached = static_cast<bool>(handler); }
    Status set_metadata(const MediaMetadata&) override { return fail(); }
    Status set_playback(const MediaPlayback&) override { return fail(); }

    bool attached = false;

  private:
    // Shared by both setters: depending on the mode it throws or returns an error, and it never
    // succeeds.
    Status fail() {
        if (mode_ == Mode::Throws) {
            throw std::runtime_error("facility crashed");
        }
        return error("refused");
    }
    Mode mode_;
};

class ManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora_omc_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<OSMediaControlsManager> make(std::unique_ptr<MediaControls> controls) {
        auto cache = image_cache::ImageCache::create(dir_);
        // Not an ASSERT, because those return without a value and this function must return a
        // manager.
        EXPECT_TRUE(cache.ok());
        return std::make_unique<OSMediaControlsManager>(app_, std::move(cache).value(),
                                                        std::move(controls));
    }

    Result<nlohmann::json> metadata_command(OSMediaControlsManager& manager,
                                            NowPlayingMetadata metadata) {
        return run_awaitable(set_now_playing_metadata(manager, std::move(metadata)));
    }

    fs::path dir_;
    std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
};

TEST_F(ManagerTest, RefusedUpdatesFailWithTheirTexts) {
    auto manager = make(std::make_unique<BrokenMediaControls>(BrokenMediaControls::Mode::Refuses));
    auto metadata = metadata_command(
        *manager, {"Song", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(metadata.ok());
    // The facility's own text, "refused", is not passed on; the caller sees a fixed text for the
    // update that failed, wrapped in the command's prefix.
    EXPECT_EQ(metadata.error(), R"(Failed to set now playing metadata: "Failed to set metadata")");
    auto status = set_now_playing_playback_status(*manager, {PlayStatus::Playing, 10});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              R"(Failed to set now playing playback status: "Failed to set playback")");
}

// The exception does not leave the command: the first call reports it like a refusal, and later
// calls fail on the lock before reaching the facility.
TEST_F(ManagerTest, ACrashInsideTheFacilityPoisonsTheLockForGood) {
    auto controls = std::make_unique<BrokenMediaControls>(BrokenMediaControls::Mode::Throws);
    // Kept to inspect the object after ownership moves to the manager; valid only while the
    // manager lives.
    auto* facility = controls.get();
    auto manager = make(std::move(controls));

    auto first = set_now_playing_playback_status(*manager, {PlayStatus::Paused, 0});
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(),
              R"(Failed to set now playing playback status: "Failed to set playback")");

    // Two rounds show that a failed attempt does not clear the poisoned state, for either command.
    for (int i = 0; i < 2; ++i) {
        auto status = set_now_playing_playback_status(*manager, {});
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(),
                  R"(Failed to set now playing playback status: "Failed to lock media controls")");
        auto metadata = metadata_command(*manager, {});
        ASSERT_FALSE(metadata.ok());
        EXPECT_EQ(metadata.error(),
                  R"(Failed to set now playing metadata: "Failed to lock media controls")");
    }
    manager->init();
    // init() also needs the lock, so it returns normally without attaching a handler.
    EXPECT_FALSE(facility->attached);
}

TEST_F(ManagerTest, WithoutASessionBusEveryCommandSucceeds) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer from getenv. After that, saved only
    // tells whether the variable was set.
    const std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    // The unreachable address has to be in place only during construction; it is put back right
    // away so later tests in this process find the real bus.
    auto controls = std::make_unique<MprisMediaControls>();
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // An empty name is how the controls report that they are not on a bus.
    EXPECT_TRUE(controls->bus_name().empty());
    auto manager = make(std::move(controls));
    manager->init();

    testing::ImageServer server;
    auto metadata = metadata_command(
        *manager, {"Title", "Artist", "Album", server.url("/image/cover"), 61'500});
    ASSERT_TRUE(metadata.ok()) << metadata.error();
    EXPECT_TRUE(metadata->is_null());
    // The artwork is downloaded even though no player can show it.
    EXPECT_EQ(server.requests("/image/cover"), 1);
    auto status = set_now_playing_playback_status(*manager, {PlayStatus::Playing, 5});
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->is_null());
    auto volume = set_now_playing_volume(*manager, 0.3F);
    ASSERT_TRUE(volume.ok());
    EXPECT_TRUE(volume->is_null());
    // None of the commands sends an event back to the page.
    EXPECT_EQ(app_->count(), 0U);
}

}  // namespace
}  // namespace velmora::os_media_controls
