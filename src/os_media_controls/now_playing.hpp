#pragma once
// What the page tells the OS media controls: the current song and the play
// state. Field names are the JSON keys the page sends.

#include <cstdint>
#include <optional>
#include <string>

#include "multi_channel_player/player_event.hpp"

namespace velmora::os_media_controls {

using multi_channel_player::PlayStatus;

struct NowPlayingMetadata {
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> artist = std::nullopt;
    std::optional<std::string> album = std::nullopt;
    // Web URL of the cover image; fetched through the artwork cache.
    std::optional<std::string> artwork = std::nullopt;
    // The song's length in whole milliseconds.
    std::optional<std::uint64_t> duration = std::nullopt;
};

struct PlaybackStatus {
    std::optional<PlayStatus> play_status = std::nullopt;
    std::optional<std::uint64_t> position_ms = std::nullopt;
};

}  // namespace velmora::os_media_controls
