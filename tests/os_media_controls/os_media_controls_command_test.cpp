/*
 * Checks, without a bus or a manager, how a media control event turns into the named event and
 * JSON payload the page receives, and how a cache path turns into a file URL. Events are built by
 * hand, passed through to_page_event, and the resulting command is compared as dumped JSON text,
 * so number formatting counts too.
 */
#include "os_media_controls/os_media_controls_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "os_media_controls/os_media_controls_manager.hpp"

namespace velmora::os_media_controls {
namespace {

using EventKind = MediaControlEvent::Kind;

// A seek by a given amount, in microseconds; the page gets milliseconds.
MediaControlEvent seek_by(SeekDirection direction, std::uint64_t micros) {
    MediaControlEvent event(EventKind::SeekBy);
    event.direction = direction;
    event.micros = micros;
    return event;
}

MediaControlEvent with_volume(double volume) {
    MediaControlEvent event(EventKind::SetVolume);
    event.volume = volume;
    return event;
}

TEST(OSMediaControlsCommand, RemoteCommandsBecomePageEvents) {
    MediaControlEvent seek_backward(EventKind::Seek);
    seek_backward.direction = SeekDirection::Backward;
    MediaControlEvent position(EventKind::SetPosition);
    // Divided by 1000 with the rest dropped, this gives 1999 ms, not 2000.
    position.micros = 1'999'900;  // 1.9999 s

    struct Case {
        MediaControlEvent event;
        std::string name;
        std::string payload;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A plain Seek carries no amount, so its payload is null, and its direction is forward unless
    // set. Division drops the rest, so 999 microseconds become 0 ms. Volumes are clamped to 0
    // through 1, infinities included, while NaN passes through and is dumped as null because JSON
    // has no such number.
    std::vector<Case> cases = {
        {EventKind::Play, "os-media-controls-play", R"("Play")"},
        {EventKind::Pause, "os-media-controls-pause", R"("Pause")"},
        {EventKind::Toggle, "os-media-controls-toggle-play-pause", R"("TogglePlayPause")"},
        {EventKind::Next, "os-media-controls-next", R"("Next")"},
        {EventKind::Previous, "os-media-controls-previous", R"("Previous")"},
        {EventKind::Stop, "os-media-controls-stop", R"("Stop")"},
        {EventKind::Seek, "os-media-controls-seek-forward", R"({"SeekForward":null})"},
        {seek_backward, "os-media-controls-seek-backward", R"({"SeekBackward":null})"},
        {seek_by(SeekDirection::Backward, 15'000'000), "os-media-controls-seek-backward",
         R"({"SeekBackward":15000})"},
        {seek_by(SeekDirection::Forward, 999), "os-media-controls-seek-forward",
         R"({"SeekForward":0})"},
        {position, "os-media-controls-seek-position", R"({"SeekPosition":1999})"},
        {with_volume(1.7), "os-media-controls-set-volume", R"({"SetVolume":1.0})"},
        {with_volume(-0.2), "os-media-controls-set-volume", R"({"SetVolume":0.0})"},
        {with_volume(0.1), "os-media-controls-set-volume", R"({"SetVolume":0.1})"},
        {with_volume(nan), "os-media-controls-set-volume", R"({"SetVolume":null})"},
        {with_volume(inf), "os-media-controls-set-volume", R"({"SetVolume":1.0})"},
        {with_volume(-inf), "os-media-controls-set-volume", R"({"SetVolume":0.0})"},
    };
    for (const Case& c : cases) {
        auto named = to_page_event(c.event);
        // Must be fatal, since the lines below dereference the optional.
        ASSERT_TRUE(named.has_value()) << c.name;
        EXPECT_EQ(named->event, c.name);
        EXPECT_EQ(to_json(named->command).dump(), c.payload) << c.name;
    }
}

TEST(OSMediaControlsCommand, OpenUriRaiseAndQuitEmitNothing) {
    MediaControlEvent open(EventKind::OpenUri);
    open.uri = "https://example.com/x";
    for (const MediaControlEvent& event :
         {open, MediaControlEvent(EventKind::Raise), MediaControlEvent(EventKind::Quit)}) {
        EXPECT_FALSE(to_page_event(event).has_value());
    }
}

TEST(ArtworkFileUrl, EscapesThePath) {
    EXPECT_EQ(*file_url("/cache/image_cache/ab12"), "file:///cache/image_cache/ab12");
    // Escaping works on UTF-8 bytes with lowercase hex digits, so é becomes two escapes, %c3%a9.
    // Slashes stay as they are, while %, # and ? must be escaped or the URL would be split or
    // decoded wrongly.
    EXPECT_EQ(*file_url("/home/a b/%x#y?z/é"), "file:///home/a%20b/%25x%23y%3fz/%c3%a9");
    EXPECT_FALSE(file_url("relative/path").ok());
}

}  // namespace
}  // namespace velmora::os_media_controls
