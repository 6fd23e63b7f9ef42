#pragma once
// What the page tells the OS media controls: the current song and the play
// state, as the now-playing commands read them from their `params`.

#include "params/params.hpp"
#include "playback/play_status.hpp"

namespace velmora::os_media_controls {

using playback::PlayStatus;
// {title, artist, album, artwork (web URL), duration (whole milliseconds)}
using params::NowPlayingMetadata;
// {play_status, position_ms}
using params::PlaybackStatus;

}  // namespace velmora::os_media_controls
