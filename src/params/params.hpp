#pragma once
// The records that the page's native commands carry in their `params`
// argument, and the reader that turns a JSON value into one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "playback/play_status.hpp"

namespace velmora::params {

// The zone and speaker a player command addresses. Flattened records carry
// `zoneId` and `deviceId` at their own level.
struct BaseParameters {
    std::string zone_id;
    std::string device_id;
};

struct InitPlayerParameters {
    BaseParameters base;
    std::vector<std::uint16_t> channels;
    bool is_advanced_mode = false;
};

struct EnableChannelParameters {
    BaseParameters base;
    std::uint16_t channel = 0;
};

struct DisableChannelParameters {
    BaseParameters base;
    std::uint16_t channel = 0;
};

struct LoadParameters {
    BaseParameters base;
    std::string song_id;
    std::optional<std::string> song_signed_url;
    std::optional<std::uint64_t> song_duration;  // whole seconds
    std::uint64_t position_ms = 0;
    bool autoplay = false;
};

struct SeekParameters {
    BaseParameters base;
    std::uint64_t position_ms = 0;
};

struct SetVolumeParameters {
    BaseParameters base;
    float volume = 1.0F;
};

struct SetChannelVolumeParameters {
    BaseParameters base;
    std::uint16_t channel = 0;
    float volume = 1.0F;
};

struct SongData {
    std::string id;
    std::optional<std::string> signed_url;
    std::optional<std::uint64_t> duration;  // whole seconds
};

struct PlaylistData {
    std::string id;
};

struct DownloadSongsParameters {
    PlaylistData playlist;
    std::vector<SongData> songs;
};

struct DeleteSongsParameters {
    PlaylistData playlist;
    std::vector<SongData> songs;
    bool is_partial_deletion = false;
};

struct SetSentryUserParameters {
    std::string id;
    std::string email;
    std::string account_id;
};

struct NowPlayingMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> artwork;
    std::optional<std::uint64_t> duration;  // milliseconds
};

struct SetNowPlayingMetadataParameters {
    NowPlayingMetadata metadata;
};

struct SetNowPlayingVolumeParameters {
    float volume = 1.0F;
};

struct PlaybackStatus {
    std::optional<playback::PlayStatus> play_status;
    std::optional<std::uint64_t> position_ms;
};

struct SetNowPlayingPlaybackStatusParameters {
    PlaybackStatus status;
};

// Reads one record from the JSON value the page sent. The failure texts are
// the ones the page sees behind the command's invalid-args prefix.
template <class Record>
Result<Record> read(const nlohmann::json& value);

}  // namespace velmora::params
