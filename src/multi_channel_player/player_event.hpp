#pragma once
// The record in which a zone player reports every change, its types, play
// statuses and channel entries, with the JSON forms the page reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "playback/play_status.hpp"

namespace velmora::multi_channel_player {

// Texts shared by many events without copying (events are built on the audio
// thread, which must not allocate for them).
using SharedText = std::shared_ptr<const std::string>;

inline SharedText make_shared_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

enum class MultiChannelPlayerEventType : std::uint8_t {
    PlayRequestIdChanged = 1,
    Stopped = 2,
    Loading = 3,
    Playing = 4,
    Paused = 5,
    Seeked = 6,
    SongEnded = 7,
    LoadFailed = 8,
    TimeUpdate = 9,
    ChannelVolumesChanged = 12,
    // The song to bring back after the device returned has a signed address
    // that expired meanwhile: the page loads it again with a fresh one.
    SongAddressExpired = 13,
};

// "PlayRequestIdChanged": the JSON form.
std::string_view event_type_name(MultiChannelPlayerEventType type);
// "PLAY_REQUEST_ID_CHANGED": the page's event name and the log form.
std::string_view event_type_upper_name(MultiChannelPlayerEventType type);

using playback::PlayStatus;

// A float the way log lines show it: shortest form, always with a fraction
// for whole numbers (1.0, 0.5, NaN, inf).
std::string float_text(float value);
// [1.0, 0.0]
std::string to_string(const std::vector<float>& volumes);

// One output channel of a zone player.
struct ChannelData {
    float volume = 1.0F;
    bool enabled = true;

    bool operator==(const ChannelData&) const = default;
};

nlohmann::ordered_json to_json(const ChannelData& channel);
// ChannelData { volume: 1.0, enabled: true }
std::string to_string(const ChannelData& channel);
// [ChannelData { ... }, ChannelData { ... }]
std::string to_string(const std::vector<ChannelData>& channels);
// None, or Some([...])
std::string to_string(const std::optional<std::vector<ChannelData>>& channels);

struct MultiChannelPlayerEvent {
    SharedText player_id;
    SharedText device_id;
    std::optional<std::vector<ChannelData>> channel_data;
    SharedText song_id;
    std::uint64_t play_request_id = 0;
    MultiChannelPlayerEventType event_type = MultiChannelPlayerEventType::Stopped;
    std::uint64_t position_ms = 0;
    std::uint64_t position_measured_at = 0;
    std::optional<PlayStatus> play_status;
    std::optional<std::uint64_t> song_duration;
};

// The ten keys in their fixed order: playerId, deviceId, channelData, songId,
// playRequestId, eventType, positionMs, positionMeasuredAt, playStatus,
// songDuration.
nlohmann::ordered_json to_json(const MultiChannelPlayerEvent& event);

// Milliseconds since the UNIX epoch; 0 when the clock reads earlier.
std::uint64_t wall_clock_ms();
std::uint64_t wall_clock_ms(std::chrono::system_clock::time_point now);

// The id of a new load request: the wall clock in milliseconds, but always
// above every id given out before in this process. Two loads in the same
// millisecond (a quick skip) would otherwise share an id, and the page would
// take the replaced load's late events for the new one's.
std::uint64_t next_play_request_id();

// Whole milliseconds of a duration, cut and not rounded; 0 for negative ones.
std::uint64_t to_millis(std::chrono::nanoseconds duration);

}  // namespace velmora::multi_channel_player
