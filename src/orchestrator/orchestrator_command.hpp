#pragma once
// The requests the native commands send to the orchestrator, and the speaker
// record it answers with.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/device_info.hpp"
#include "runtime/reply.hpp"

namespace velmora::orchestrator {

// A device as the page sees it, with the volume of a zone player on it.
struct SpeakerResponse {
    device::DeviceInfo device;
    float volume = 0.0F;
};

// {"device": DeviceInfo, "volume": f32 in its shortest form}
nlohmann::ordered_json to_json(const SpeakerResponse& speaker);
nlohmann::ordered_json to_json(const std::vector<SpeakerResponse>& speakers);

// Debug text for log lines: SpeakerResponse { device: DeviceInfo { ... }, volume: 1.0 },
// a list of them in square brackets.
std::string to_string(const SpeakerResponse& speaker);
std::string to_string(const std::vector<SpeakerResponse>& speakers);

struct LoadCommand {
    std::string zone_id;
    std::string device_id;
    std::string song_id;
    std::optional<std::string> song_signed_url;
    std::optional<std::chrono::seconds> duration;
    std::uint64_t position_ms = 0;
    bool autoplay = false;
};

namespace command {

struct InitPlayer {
    std::string zone_id;
    std::string device_id;
    std::vector<std::uint16_t> channels;
    bool is_advanced_mode = false;
};
struct EnableChannel {
    std::string zone_id;
    std::string device_id;
    std::uint16_t channel = 0;
};
struct DisableChannel {
    std::string zone_id;
    std::string device_id;
    std::uint16_t channel = 0;
};
struct Load {
    LoadCommand load;
};
struct Play {
    std::string zone_id;
    std::string device_id;
};
struct Pause {
    std::string zone_id;
    std::string device_id;
    runtime::ReplySender<std::uint64_t> reply;  // position in milliseconds
};
struct Stop {
    std::string zone_id;
    std::string device_id;
};
struct Seek {
    std::string zone_id;
    std::string device_id;
    std::uint64_t position_ms = 0;
};
struct SetVolume {
    std::string zone_id;
    std::string device_id;
    float volume = 1.0F;
};
struct SetChannelVolume {
    std::string zone_id;
    std::string device_id;
    std::uint16_t channel = 0;
    float volume = 1.0F;
};
struct GetSpeakers {
    runtime::ReplySender<std::vector<SpeakerResponse>> reply;
};
struct GetDefaultSpeaker {
    runtime::ReplySender<SpeakerResponse> reply;
};
struct GetVolume {
    std::string zone_id;
    std::string device_id;
    runtime::ReplySender<float> reply;
};
struct ClearZonePlayers {};
struct SetSentryUser {
    std::string id;
    std::string email;
    std::string account_id;
};

}  // namespace command

// The fifteen requests, in their fixed order.
using OrchestratorCommand =
    std::variant<command::InitPlayer, command::EnableChannel, command::DisableChannel,
                 command::Load, command::Play, command::Pause, command::Stop, command::Seek,
                 command::SetVolume, command::SetChannelVolume, command::GetSpeakers,
                 command::GetDefaultSpeaker, command::GetVolume, command::ClearZonePlayers,
                 command::SetSentryUser>;

}  // namespace velmora::orchestrator
