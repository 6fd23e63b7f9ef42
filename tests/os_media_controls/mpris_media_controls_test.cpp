// The media controls on a real private session bus, driven and read the way
// desktop panels do it: with playerctl and gdbus.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "image_cache/image_server.hpp"
#include "os_media_controls/mpris_media_controls.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "os_media_controls/recording_app_handle.hpp"

namespace velmora::os_media_controls {
namespace {

namespace fs = std::filesystem;
using testing::EmittedEvent;
using testing::RecordingAppHandle;
using testing::run_awaitable;

// Result of one shell command: the raw wait status from pclose, or -1 with empty text when the
// pipe could not be opened.
struct Output {
    int status = -1;
    std::string text;
};

// Runs the command through the shell and blocks until it ends. Standard error is folded into the
// text, so a failing tool's message shows up in the assertion output.
Output run(const std::string& command) {
    Output output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 512> buffer{};
    // Each pass takes at most 511 characters, so a longer line arrives in pieces and is joined by
    // the append.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output.text += buffer.data();
    }
    // This is a wait status, not an exit code. Zero still means a normal exit with code 0, which
    // is what the tests compare with.
    output.status = ::pclose(pipe);
    // Command line tools end their output with a newline; dropping it lets the tests compare with
    // exact texts.
    while (!output.text.empty() && output.text.back() == '\n') {
        output.text.pop_back();
    }
    return output;
}

// Gives each test a running manager under a bus name and a directory that both carry the process
// id, so parallel test processes do not share them.
class MprisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the tests can rely on a
        // started manager.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: start scripts/test-env.sh";
        }
        dir_ = fs::temp_directory_path() / ("velmora_mpris_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        start(std::string(kMprisBusName) + "_test_" + std::to_string(::getpid()));
    }

    void TearDown() override {
        // The manager goes first because it was given the image cache that lives inside this
        // directory.
        manager_.reset();
        fs::remove_all(dir_);
    }

    // Callable more than once in a test: it replaces the manager but keeps app_ and seen_, so
    // event counting carries on. A failed assertion here only returns from this helper.
    void start(const std::string& bus_name) {
        // The old manager, and the controls handed to it, go before new controls ask for a name.
        manager_.reset();
        auto controls = std::make_unique<MprisMediaControls>(MprisMediaControls::Options{bus_name});
        // The name is empty when there is no bus connection, and the substr below would throw on
        // it.
        ASSERT_FALSE(controls->bus_name().empty());
        // playerctl wants the name without the common prefix: org.mpris.MediaPlayer2.abc is
        // addressed as abc. The name is read back from the controls because it can differ from the
        // one asked for.
        player_ = controls->bus_name().substr(std::string("org.mpris.MediaPlayer2.").size());
        bus_name_ = controls->bus_name();
        auto cache = image_cache::ImageCache::create(dir_ / "image_cache");
        ASSERT_TRUE(cache.ok());
        manager_ = std::make_unique<OSMediaControlsManager>(app_, std::move(cache).value(),
                                                            std::move(controls));
        manager_->init();
    }

    Output playerctl(const std::string& arguments) {
        return run("playerctl -p " + player_ + " " + arguments);
    }

    // Blocks until the command has finished, artwork included, so a playerctl call made afterwards
    // reads the new state.
    void set_metadata(NowPlayingMetadata metadata) {
        auto done = run_awaitable(set_now_playing_metadata(*manager_, std::move(metadata)));
        ASSERT_TRUE(done.ok()) << done.error();
    }

    void set_status(PlaybackStatus status) {
        auto done = set_now_playing_playback_status(*manager_, status);
        ASSERT_TRUE(done.ok()) << done.error();
    }

    fs::path dir_;
    std::string player_;
    std::string bus_name_;
    std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
    std::unique_ptr<OSMediaControlsManager> manager_;
    // Number of recorded events already consumed. next() takes it by reference and advances it
    // only when an event arrives.
    std::size_t seen_ = 0;
};

TEST_F(MprisTest, RemoteCommandsReachThePageAsEvents) {
    struct Case {
        std::string arguments;
        EmittedEvent expected;
    };
    // Seconds from playerctl reach the page as whole milliseconds, cut rather than rounded: 1.9999
    // s gives 1999. A trailing + or - makes the position relative, so "15-" becomes a backward
    // seek of 15000 ms. Volumes above 1 are capped, so 1.7 gives 1.0.
    std::vector<Case> cases = {
        {"play", {"os-media-controls-play", R"("Play")"}},
        {"pause", {"os-media-controls-pause", R"("Pause")"}},
        {"play-pause", {"os-media-controls-toggle-play-pause", R"("TogglePlayPause")"}},
        {"next", {"os-media-controls-next", R"("Next")"}},
        {"previous", {"os-media-controls-previous", R"("Previous")"}},
        {"stop", {"os-media-controls-stop", R"("Stop")"}},
        {"position 1.9999", {"os-media-controls-seek-position", R"({"SeekPosition":1999})"}},
        {"position 2.5+", {"os-media-controls-seek-forward", R"({"SeekForward":2500})"}},
        {"position 15-", {"os-media-controls-seek-backward", R"({"SeekBackward":15000})"}},
        {"volume 1.7", {"os-media-controls-set-volume", R"({"SetVolume":1.0})"}},
        {"volume 0.25", {"os-media-controls-set-volume", R"({"SetVolume":0.25})"}},
    };
    for (const Case& c : cases) {
        auto result = playerctl(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments << ": " << result.text;
        // Takes exactly one event per command; an extra event from one row would be compared with
        // the next row and fail there.
        auto event = app_->next(seen_);
        ASSERT_TRUE(event.has_value()) << c.arguments;
        EXPECT_EQ(*event, c.expected) << c.arguments;
    }
}

TEST_F(MprisTest, OpenUriRaiseAndQuitEmitNothing) {
    const std::string call = "gdbus call --session --dest " + bus_name_ +
                             " --object-path /org/mpris/MediaPlayer2 --method ";
    for (const std::string& method :
         {std::string("org.mpris.MediaPlayer2.Player.OpenUri 'https://example.com/a'"),
          std::string("org.mpris.MediaPlayer2.Raise"),
          std::string("org.mpris.MediaPlayer2.Quit")}) {
        // Exit status 0 shows that the method exists and answers without a D-Bus error, although
        // it has no effect on the page.
        auto result = run(call + method);
        EXPECT_EQ(result.status, 0) << method << ": " << result.text;
    }
    // The bus handles calls in order: the play after them is the first event.
    ASSERT_EQ(playerctl("play").status, 0);
    auto event = app_->next(seen_);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->name, "os-media-controls-play");
    // A count of one rules out an event from any of the three calls before play.
    EXPECT_EQ(app_->count(), 1U);
}

TEST_F(MprisTest, SetPositionForAnotherTrackIsIgnored) {
    set_metadata({"Current", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    auto stale = run("gdbus call --session --dest " + bus_name_ +
                     " --object-path /org/mpris/MediaPlayer2 --method "
                     "org.mpris.MediaPlayer2.Player.SetPosition "
                     "/org/mpris/MediaPlayer2/velmora/track/999 1000000");
    // A stale track id is dropped silently: the caller gets a normal reply, not an error.
    EXPECT_EQ(stale.status, 0) << stale.text;
    ASSERT_EQ(playerctl("position 3").status, 0);
    auto event = app_->next(seen_);
    ASSERT_TRUE(event.has_value());
    // Had the stale call been accepted, its 1000000 microseconds would have come first as a seek
    // to 1000.
    EXPECT_EQ(event->payload, R"({"SeekPosition":3000})");
}

TEST_F(MprisTest, MetadataShowsWithTheCachedArtwork) {
    testing::ImageServer server;
    const std::string artwork = server.url("/image/cover.png?size=64&sig=abc");
    // The length is given in milliseconds and published in microseconds: 61'500 becomes 61500000.
    set_metadata({"A Title", "An Artist", "An Album", artwork, 61'500});

    // The cached file is named by the hash of the whole URL, query included.
    const std::string art_path =
        (dir_ / "image_cache" / image_cache::ImageCache::hash_url(artwork)).string();
    auto shown = playerctl(
        "metadata --format "
        "'{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}|{{mpris:artUrl}}'");
    ASSERT_EQ(shown.status, 0) << shown.text;
    EXPECT_EQ(shown.text, "A Title|An Artist|An Album|61500000|file://" + art_path);
    EXPECT_TRUE(fs::exists(art_path));

    // The same artwork again is served from disk.
    set_metadata({"Next", std::nullopt, std::nullopt, artwork, std::nullopt});
    EXPECT_EQ(server.requests("/image/cover.png"), 1);
    shown = playerctl("metadata --format '{{xesam:title}}|{{mpris:length}}|{{xesam:album}}'");
    // Fields missing from the new song are empty, not carried over from the song before.
    EXPECT_EQ(shown.text, "Next||");
}

TEST_F(MprisTest, OnlyTheLatestSongsMetadataIsShownWhateverArtworkArrivesLast) {
    // The older song's artwork takes about a second; the newer one's, from
    // another server, is quick.
    testing::ImageServer server;
    testing::ImageServer other;
    const std::string slow_art = server.url("/slow/older.png?size=200");
    const std::string quick_art = other.url("/image/newer.png?size=64");
    // The command blocks its caller until the artwork is in, so the older song needs a thread of
    // its own.
    auto older = std::async(std::launch::async, [&] {
        return run_awaitable(
            set_now_playing_metadata(*manager_, {"Older", "A", "B", slow_art, 1000}));
    });
    // Waiting for the request to reach the server proves the older command is under way before the
    // newer one starts; without it the two could run in either order.
    ASSERT_TRUE(server.wait_for_requests("/slow/older.png", 1, std::chrono::seconds(10)));
    set_metadata({"Newer", "A", "B", quick_art, 2000});
    // The older command must be over before the player is read, or its late artwork would not yet
    // have had the chance to overwrite the newer song.
    auto older_done = older.get();
    // Being overtaken is not a failure for the older command.
    EXPECT_TRUE(older_done.ok()) << older_done.error();

    const std::string quick_path =
        (dir_ / "image_cache" / image_cache::ImageCache::hash_url(quick_art)).string();
    auto shown = playerctl("metadata --format '{{xesam:title}}|{{mpris:artUrl}}'");
    EXPECT_EQ(shown.text, "Newer|file://" + quick_path);
}

TEST_F(MprisTest, MetadataWithoutArtworkOrWithAFailedOneHasNoCover) {
    for (const std::optional<std::string>& artwork :
         {std::optional<std::string>(), std::optional<std::string>("http://127.0.0.1:1/x.png"),
          std::optional<std::string>("")}) {
        // The helper asserts success, so artwork that cannot be fetched must not fail the command;
        // the title is still published.
        set_metadata({"Title", "Artist", "Album", artwork, 1000});
        auto shown = playerctl("metadata --format '{{xesam:title}}|{{mpris:artUrl}}'");
        EXPECT_EQ(shown.text, "Title|");
    }
}

TEST_F(MprisTest, StatusFollowsThePlayState) {
    struct Case {
        PlaybackStatus status;
        std::string shown;
        double min_position;
        double max_position;
    };
    // A playing position advances with time, so that row allows one second: 90'000 ms reads
    // between 90.0 and 91.0. Loading shows as Playing but ignores the given position and starts
    // from 0. A pause without a position reads 0, not the 5.25 of the row before it, and a stop
    // reads 0 even when given 7'000.
    std::vector<Case> cases = {
        {{PlayStatus::Playing, 90'000}, "Playing", 90.0, 91.0},
        {{PlayStatus::Loading, 90'000}, "Playing", 0.0, 1.0},
        {{PlayStatus::Paused, 5'250}, "Paused", 5.25, 5.25},
        {{PlayStatus::Paused, std::nullopt}, "Paused", 0.0, 0.0},
        {{PlayStatus::Stopped, 7'000}, "Stopped", 0.0, 0.0},
        {{}, "Stopped", 0.0, 0.0},
    };
    for (const Case& c : cases) {
        set_status(c.status);
        EXPECT_EQ(playerctl("status").text, c.shown);
        // stod throws when playerctl prints a message instead of a number, which also fails the
        // test.
        const double position = std::stod(playerctl("position").text);
        EXPECT_GE(position, c.min_position) << c.shown;
        EXPECT_LE(position, c.max_position) << c.shown;
    }
}

TEST_F(MprisTest, VolumeCommandChangesNothing) {
    auto done = set_now_playing_volume(*manager_, 0.2F);
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(done->is_null());
    // The player keeps reporting full volume although the command asked for 0.2.
    EXPECT_EQ(std::stod(playerctl("volume").text), 1.0);
}

TEST_F(MprisTest, PublishedUnderTheProgramsName) {
    start(kMprisBusName);
    // When the wanted name is taken, the controls come up under a different one, and the fixed
    // name used below would reach the other player.
    if (bus_name_ != kMprisBusName) {
        GTEST_SKIP() << "another player holds " << kMprisBusName;
    }
    ASSERT_EQ(run("playerctl -p velmora play").status, 0);
    auto event = app_->next(seen_);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (EmittedEvent{"os-media-controls-play", R"("Play")"}));
}

}  // namespace
}  // namespace velmora::os_media_controls
