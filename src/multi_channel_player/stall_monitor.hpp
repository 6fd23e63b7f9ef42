#pragma once
// The watch over a remote load's download. Until the song plays it counts a
// download that stops advancing; once it plays, a zone that ran out of audio
// (see audio::Starvation). After 5 s of either it marks the load failed (so its song-ended report
// stays quiet), cancels the download and sends LoadFailed for that load. It reads the download's
// shared cells and never takes the song's or the player's lock, so a load blocked on a silent
// server is still watched.

#include <memory>

#include "audio/decoded_source.hpp"
#include "multi_channel_player/source_stages.hpp"
#include "net/cancellation_token.hpp"
#include "song/download_watchdog.hpp"
#include "song/song_download.hpp"

namespace velmora::multi_channel_player {

struct StallMonitor {
    LoadIdentity identity;
    ChannelTable channel_data;
    FailedRequestCell failed_play_request_id;
    EventSender event_tx;
    song::SongDownload download;
    // The download's own token: a reader dropped without a cancel (a failed
    // load, a player that went away) cancels it, and that ends the watch as a
    // cancel does instead of being taken for a stall.
    net::CancellationToken token;
    Duration duration{0};
    // Filled by the load's source once it plays.
    std::shared_ptr<audio::Starvation> starvation = std::make_shared<audio::Starvation>();
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
    // The zone's runtime, where the watch runs.
    asio::any_io_executor executor;
};

song::WatchHandle start_stall_monitor(StallMonitor monitor);

}  // namespace velmora::multi_channel_player
