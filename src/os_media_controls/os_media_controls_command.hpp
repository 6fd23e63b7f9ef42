#pragma once
// The payload of every media-control event sent to the page, and how each
// remote command of the OS becomes one.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os_media_controls/media_controls.hpp"

namespace velmora::os_media_controls {

struct OSMediaControlsCommand {
    enum class Kind : std::uint8_t {
        Play,
        Pause,
        TogglePlayPause,
        Next,
        Previous,
        Stop,
        SeekPosition,
        SeekForward,
        SeekBackward,
        SetVolume,
    };

    Kind kind = Kind::Play;
    // SeekPosition: the target; SeekForward/SeekBackward: the step, if any.
    std::optional<std::uint64_t> millis;
    // SetVolume: 0.0 to 1.0, or NaN.
    float volume = 0.0F;
};

// "Play" ... "Stop" as JSON strings; {"SeekPosition": 1999},
// {"SeekForward": null}, {"SetVolume": 1.0} (null when not finite).
nlohmann::ordered_json to_json(const OSMediaControlsCommand& command);

struct NamedCommand {
    std::string_view event;  // "os-media-controls-play", ...
    OSMediaControlsCommand command;
};

// The page event for a remote command; none for open-URI, raise and quit.
// Durations are cut to whole milliseconds; volumes are clamped to 0..1.
std::optional<NamedCommand> to_page_event(const MediaControlEvent& event);

}  // namespace velmora::os_media_controls
