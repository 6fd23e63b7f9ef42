#include "multi_channel_player/source_stages.hpp"

#include "net/module_logger.hpp"
#include "runtime/task.hpp"

namespace velmora::multi_channel_player {
namespace {

auto logger() {
    return net::module_logger("velmora_desktop_lib::multi_channel_player");
}

}  // namespace

MultiChannelPlayerEvent load_event(const LoadIdentity& identity, MultiChannelPlayerEventType type) {
    MultiChannelPlayerEvent event;
    event.player_id = identity.player_id;
    event.device_id = identity.device_id;
    event.song_id = identity.song_id;
    event.play_request_id = identity.request_id;
    event.event_type = type;
    return event;
}

single_source_sink::MilestoneCallback create_milestone_callback(LoadIdentity identity,
                                                                std::uint64_t song_duration_ms,
                                                                EventSender event_tx) {
    return [identity = std::move(identity), song_duration_ms,
            event_tx = std::move(event_tx)](std::chrono::nanoseconds position) mutable {
        auto event = load_event(identity, MultiChannelPlayerEventType::TimeUpdate);
        event.position_ms = to_millis(position);
        event.position_measured_at = wall_clock_ms();
        event.song_duration = song_duration_ms;
        (void)event_tx.try_send(std::move(event));
    };
}

single_source_sink::ChannelVolumeRefresh create_channel_volume_refresh(VolumeTable volumes) {
    return [volumes = std::move(volumes)](std::span<float> adaptor) {
        std::lock_guard lock(volumes->mutex);
        const std::size_t n = std::min(adaptor.size(), volumes->value.size());
        for (std::size_t i = 0; i < n; ++i) {
            adaptor[i] = volumes->value[i];
        }
    };
}

std::function<void()> create_song_ended_callback(LoadIdentity identity,
                                                 std::optional<std::uint64_t> song_duration_ms,
                                                 std::vector<ChannelData> channels,
                                                 FailedRequestCell failed_play_request_id,
                                                 EventSender event_tx) {
    return [identity = std::move(identity), song_duration_ms, channels = std::move(channels),
            failed = std::move(failed_play_request_id), event_tx = std::move(event_tx)]() mutable {
        const auto log = logger();
        const auto where = [&] {
            return debug_quoted(*identity.player_id) +
                   ", device: " + debug_quoted(*identity.device_id) +
                   ", for channel: " + to_string(channels);
        };
        if (log->should_log(spdlog::level::debug)) {
            log->debug("Song ended callback for Player Id: {}", where());
        }
        if (failed->get() == identity.request_id) {
            if (log->should_log(spdlog::level::debug)) {
                log->debug("Skipping SONG_ENDED event for failed play request: {}, Player Id: {}",
                           identity.request_id, where());
            }
            return;
        }
        auto event = load_event(identity, MultiChannelPlayerEventType::SongEnded);
        event.song_duration = song_duration_ms;
        if (auto sent = event_tx.try_send(std::move(event)); !sent) {
            runtime::report_crash("Failed to send SONG_ENDED event: " + sent.error());
        }
    };
}

}  // namespace velmora::multi_channel_player
