/*
 * Translates a remote command of the OS into the named event the page receives, and the command
 * inside it into JSON. The event name and the command are chosen together in one step, so they
 * always match, and the JSON form is made separately from the command alone. Nothing here keeps
 * state between calls.
 */
#include "os_media_controls/os_media_controls_command.hpp"

#include "jsonio/json_text.hpp"

namespace velmora::os_media_controls {
namespace {

using Kind = OSMediaControlsCommand::Kind;
using EventKind = MediaControlEvent::Kind;

// These strings go into the JSON as they are, either as the whole value or as the object's only
// key, so changing one changes what the page receives.
const char* member_name(Kind kind) {
    switch (kind) {
        case Kind::Play:
            return "Play";
        case Kind::Pause:
            return "Pause";
        case Kind::TogglePlayPause:
            return "TogglePlayPause";
        case Kind::Next:
            return "Next";
        case Kind::Previous:
            return "Previous";
        case Kind::Stop:
            return "Stop";
        case Kind::SeekPosition:
            return "SeekPosition";
        case Kind::SeekForward:
            return "SeekForward";
        case Kind::SeekBackward:
            return "SeekBackward";
        case Kind::SetVolume:
            return "SetVolume";
    }
    return "Play";
}

// A NaN fails both comparisons and stays NaN; infinities land on the ends.
float clamp_volume(double value) {
    if (0.0 > value) {
        value = 0.0;
    }
    if (1.0 < value) {
        value = 1.0;
    }
    return static_cast<float>(value);
}

// For commands without an amount: the millis stay empty and the volume 0, and to_json writes
// neither. The event name is held as a view, so callers must pass text that outlives the result,
// as the string literals below do.
NamedCommand plain(std::string_view event, Kind kind) {
    return {event, {kind, std::nullopt, 0.0F}};
}

// An empty amount means the OS gave only a direction; it is kept apart from an amount of 0.
NamedCommand seek(SeekDirection direction, std::optional<std::uint64_t> millis) {
    return direction == SeekDirection::Forward
               ? NamedCommand{"os-media-controls-seek-forward", {Kind::SeekForward, millis, 0.0F}}
               : NamedCommand{"os-media-controls-seek-backward",
                              {Kind::SeekBackward, millis, 0.0F}};
}

}  // namespace

nlohmann::ordered_json to_json(const OSMediaControlsCommand& command) {
    const char* name = member_name(command.kind);
    switch (command.kind) {
        case Kind::SeekPosition:
        case Kind::SeekForward:
        case Kind::SeekBackward: {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            // The key is written even without an amount, with null as its value, so the object has
            // the same shape in both cases.
            object[name] = command.millis ? nlohmann::ordered_json(*command.millis) : nullptr;
            return object;
        }
        case Kind::SetVolume:
            return nlohmann::ordered_json::object({{name, jsonio::float_value(command.volume)}});
        // The remaining kinds carry no value and become a bare JSON string.
        default:
            return name;
    }
}

std::optional<NamedCommand> to_page_event(const MediaControlEvent& event) {
    // 1999999 microseconds become 1999 ms, and 500 become 0. Only SeekBy and SetPosition use the
    // result; for the other kinds it is ignored.
    const std::uint64_t millis = event.micros / 1000;  // cut, never rounded
    switch (event.kind) {
        case EventKind::Play:
            return plain("os-media-controls-play", Kind::Play);
        case EventKind::Pause:
            return plain("os-media-controls-pause", Kind::Pause);
        case EventKind::Toggle:
            return plain("os-media-controls-toggle-play-pause", Kind::TogglePlayPause);
        case EventKind::Next:
            return plain("os-media-controls-next", Kind::Next);
        case EventKind::Previous:
            return plain("os-media-controls-previous", Kind::Previous);
        case EventKind::Stop:
            return plain("os-media-controls-stop", Kind::Stop);
        // A seek without an amount gives {"SeekForward": null}, whereas a SeekBy of 500
        // microseconds gives {"SeekForward": 0}.
        case EventKind::Seek:
            return seek(event.direction, std::nullopt);
        case EventKind::SeekBy:
            return seek(event.direction, millis);
        case EventKind::SetPosition:
            return NamedCommand{"os-media-controls-seek-position",
                                {Kind::SeekPosition, millis, 0.0F}};
        case EventKind::SetVolume:
            return NamedCommand{"os-media-controls-set-volume",
                                {Kind::SetVolume, std::nullopt, clamp_volume(event.volume)}};
        // These have no counterpart on the page; the caller must treat the empty result as nothing
        // to send.
        case EventKind::OpenUri:
        case EventKind::Raise:
        case EventKind::Quit:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmora::os_media_controls
