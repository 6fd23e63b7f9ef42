/*
 * Starts a download watch for one load and reacts to its verdict. The probe combines the
 * download's reading with the source's starvation counter and the cancellation token, and the
 * watch calls it to judge progress. Only a Stalled outcome leads to react_to_stall; other outcomes
 * end the watch without a report.
 */
#include "multi_channel_player/stall_monitor.hpp"
#include "logging/debug_text.hpp"
#include "logging/logger.hpp"

namespace velmora::multi_channel_player {
namespace {

constexpr const char* kLogModule = "multi_channel_player";

void react_to_stall(const StallMonitor& monitor) {
    const auto log = logging::logger(kLogModule);
    log->info(
        "Player Id: {}, Device: {}, Channel: {}, Stream stalled for over 5 seconds, "
        "emitting LOAD_FAILED event",
        logging::debug_quoted(*monitor.identity.player_id),
        logging::debug_quoted(*monitor.identity.device_id), to_string(monitor.channel_data->get()));
    // Marked before the cancel: the cut-off source runs dry right after it,
    // and its song-ended report must already see the load as failed.
    monitor.failed_play_request_id->set(monitor.identity.request_id);
    monitor.download.cancel();
    auto event = load_event(monitor.identity, MultiChannelPlayerEventType::LoadFailed);
    event.channel_data = monitor.channel_data->get();
    auto tx = monitor.event_tx;
    if (auto sent = tx.try_send(std::move(event)); !sent) {
        log->error("Failed to send LOAD_FAILED event: {}", logging::debug_quoted(sent.error()));
    }
}

}  // namespace

song::WatchHandle start_stall_monitor(StallMonitor monitor) {
    // Both closures below hold this one monitor, so it lives as long as either of them, and the
    // probe sees the starvation cells that the source fills later.
    auto shared = std::make_shared<const StallMonitor>(std::move(monitor));
    song::WatchOptions options;
    options.song_id = *shared->identity.song_id;
    options.duration = shared->duration;
    options.log_module = kLogModule;
    options.clock = shared->clock;
    options.executor = shared->executor;
    auto probe = [shared] {
        auto reading = song::read_download(shared->download);
        // Starved frames are passed on only once the source is playing; before that the reading
        // keeps what the download itself reported.
        if (shared->starvation->playing.load(std::memory_order_relaxed)) {
            reading.starved_frames = shared->starvation->frames.load(std::memory_order_relaxed);
        }
        // Checked last so that a cancelled token overrides whatever status the download gave, and
        // the watch does not take a dropped reader for a stall.
        if (shared->token.is_cancelled()) {
            reading.status = song::SongDownloadStatus::Cancelled;
        }
        return reading;
    };
    return song::start_download_watch(std::move(probe), std::move(options),
                                      [shared](song::WatchOutcome outcome) {
                                          if (outcome == song::WatchOutcome::Stalled) {
                                              react_to_stall(*shared);
                                          }
                                      });
}

}  // namespace velmora::multi_channel_player
