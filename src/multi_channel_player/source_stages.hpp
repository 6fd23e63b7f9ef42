#pragma once
// The zone player's closures that run on the audio thread while a song plays:
// the 2 s TimeUpdate milestone, the 50 ms channel-volume refresh and the
// end-of-song report. They only read and write atomics; the reports leave
// through the report pump, which builds, logs and sends the events. Each belongs to one load and
// carries that load's song id and request id, never the player's current ones, so a late report of
// an older song keeps the ids the page filters by.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "multi_channel_player/multi_channel_player.hpp"
#include "single_source_sink/report_stages.hpp"

namespace velmora::multi_channel_player {

// Who a load's reports speak for.
struct LoadIdentity {
    SharedText player_id;
    SharedText device_id;
    SharedText song_id;
    std::uint64_t request_id = 0;
};

// An event of one load that is not a state event: its ids, its type, and
// nothing else yet.
MultiChannelPlayerEvent load_event(const LoadIdentity& identity, MultiChannelPlayerEventType type);

// Sends TimeUpdate with the played position; a closed queue drops it quietly.
single_source_sink::MilestoneCallback create_milestone_callback(LoadIdentity identity,
                                                                std::uint64_t song_duration_ms,
                                                                EventSender event_tx);

// Copies the player's per-channel volumes into the adaptor.
single_source_sink::ChannelVolumeRefresh create_channel_volume_refresh(VolumeTable volumes);

// Sends SongEnded once the song ran dry, unless the stall monitor declared
// this load failed. A song that ended because its decoder made no progress
// (`no_progress` set) ends with LoadFailed instead.
std::function<void()> create_song_ended_callback(LoadIdentity identity,
                                                 std::optional<std::uint64_t> song_duration_ms,
                                                 std::vector<ChannelData> channels,
                                                 FailedRequestCell failed_play_request_id,
                                                 EventSender event_tx,
                                                 std::shared_ptr<std::atomic<bool>> no_progress);

}  // namespace velmora::multi_channel_player
