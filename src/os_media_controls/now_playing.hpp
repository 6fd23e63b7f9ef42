#pragma once
// What the page tells the OS media controls: the current song and the play
// state, as the now-playing commands read them from their `params`.

#include "multi_channel_player/player_event.hpp"
#include "params/params.hpp"

namespace velmora::os_media_controls {

using multi_channel_player::PlayStatus;
// {title, artist, album, artwork (web URL), duration (whole milliseconds)}
using params::NowPlayingMetadata;
// {play_status, position_ms}
using params::PlaybackStatus;

}  // namespace velmora::os_media_controls
