/*
 * Turns zone player events into JSON and log text, and supplies the times and request ids they
 * carry. Both spellings of an event type come from one table. The event's JSON keeps its keys in
 * insertion order and writes every key: absent texts become empty strings and absent optionals
 * become null. Log text is built bottom up, with float_text at the base of the volume and channel
 * forms. next_play_request_id builds on the wall clock and holds the only mutable state here, an
 * atomic with the last id.
 */
#include "multi_channel_player/player_event.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "jsonio/json_text.hpp"

namespace velmora::multi_channel_player {
namespace {

struct TypeNames {
    MultiChannelPlayerEventType type;
    std::string_view name;
    std::string_view upper_name;
};

// Each enumerator needs a row here: names_of answers a type without one with the Stopped row.
constexpr std::array<TypeNames, 11> kTypeNames{{
    {MultiChannelPlayerEventType::PlayRequestIdChanged, "PlayRequestIdChanged",
     "PLAY_REQUEST_ID_CHANGED"},
    {MultiChannelPlayerEventType::Stopped, "Stopped", "STOPPED"},
    {MultiChannelPlayerEventType::Loading, "Loading", "LOADING"},
    {MultiChannelPlayerEventType::Playing, "Playing", "PLAYING"},
    {MultiChannelPlayerEventType::Paused, "Paused", "PAUSED"},
    {MultiChannelPlayerEventType::Seeked, "Seeked", "SEEKED"},
    {MultiChannelPlayerEventType::SongEnded, "SongEnded", "SONG_ENDED"},
    {MultiChannelPlayerEventType::LoadFailed, "LoadFailed", "LOAD_FAILED"},
    {MultiChannelPlayerEventType::TimeUpdate, "TimeUpdate", "TIME_UPDATE"},
    {MultiChannelPlayerEventType::ChannelVolumesChanged, "ChannelVolumesChanged",
     "CHANNEL_VOLUMES_CHANGED"},
    {MultiChannelPlayerEventType::SongAddressExpired, "SongAddressExpired", "SONG_ADDRESS_EXPIRED"},
}};

// Searches by value and not by index, because the enumerators start at 1 and jump from 9 to 12.
// The returned row is static, so the views taken from it stay valid.
const TypeNames& names_of(MultiChannelPlayerEventType type) {
    for (const auto& entry : kTypeNames) {
        if (entry.type == type) {
            return entry;
        }
    }
    return kTypeNames[1];  // unreachable for the declared members
}

// The result refers either to the caller's shared text or to the static empty one, so it must not
// outlive the text passed in.
const std::string& text_or_empty(const SharedText& text) {
    static const std::string empty;
    return text ? *text : empty;
}

}  // namespace

std::string float_text(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    // The shortest form of a whole number has no fraction, so 1.0F arrives as "1" and leaves as
    // "1.0". An exponent already marks a float: 1e20F stays "1e+20".
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string to_string(const std::vector<float>& volumes) {
    std::string text = "[";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        text += (i > 0 ? ", " : "") + float_text(volumes[i]);
    }
    return text + "]";
}

std::string_view event_type_name(MultiChannelPlayerEventType type) {
    return names_of(type).name;
}

std::string_view event_type_upper_name(MultiChannelPlayerEventType type) {
    return names_of(type).upper_name;
}

nlohmann::ordered_json to_json(const ChannelData& channel) {
    nlohmann::ordered_json object;
    object["volume"] = jsonio::float_value(channel.volume);
    object["enabled"] = channel.enabled;
    return object;
}

std::string to_string(const ChannelData& channel) {
    return "ChannelData { volume: " + float_text(channel.volume) +
           ", enabled: " + (channel.enabled ? "true" : "false") + " }";
}

std::string to_string(const std::vector<ChannelData>& channels) {
    std::string text = "[";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += to_string(channels[i]);
    }
    return text + "]";
}

std::string to_string(const std::optional<std::vector<ChannelData>>& channels) {
    return channels ? "Some(" + to_string(*channels) + ")" : "None";
}

nlohmann::ordered_json to_json(const MultiChannelPlayerEvent& event) {
    nlohmann::ordered_json object;
    object["playerId"] = text_or_empty(event.player_id);
    object["deviceId"] = text_or_empty(event.device_id);
    if (event.channel_data) {
        // Set before the loop so that a present but empty list is written as [] and stays distinct
        // from the null of an absent one.
        object["channelData"] = nlohmann::ordered_json::array();
        for (const auto& channel : *event.channel_data) {
            object["channelData"].push_back(to_json(channel));
        }
    } else {
        object["channelData"] = nullptr;
    }
    object["songId"] = text_or_empty(event.song_id);
    object["playRequestId"] = event.play_request_id;
    object["eventType"] = std::string(event_type_name(event.event_type));
    object["positionMs"] = event.position_ms;
    object["positionMeasuredAt"] = event.position_measured_at;
    if (event.play_status) {
        object["playStatus"] = static_cast<std::uint8_t>(*event.play_status);
    } else {
        object["playStatus"] = nullptr;
    }
    if (event.song_duration) {
        object["songDuration"] = *event.song_duration;
    } else {
        object["songDuration"] = nullptr;
    }
    return object;
}

// A time before the epoch gives 0 here; cast to unsigned it would wrap to a huge number.
std::uint64_t wall_clock_ms(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    if (since_epoch.count() < 0) {
        return 0;
    }
    return to_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch));
}

std::uint64_t wall_clock_ms() {
    return wall_clock_ms(std::chrono::system_clock::now());
}

std::uint64_t next_play_request_id() {
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t now = wall_clock_ms();
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    do {
        // With the last id at 1000, a clock of 1000 gives 1001 and a clock of 1500 gives 1500. A
        // clock set back to 900 still gives 1001. When another thread wins the exchange, previous
        // is reloaded with its id and the next one is computed again.
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

std::uint64_t to_millis(std::chrono::nanoseconds duration) {
    if (duration.count() < 0) {
        return 0;
    }
    // The cast cuts towards zero: 1999999 ns gives 1.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace velmora::multi_channel_player
