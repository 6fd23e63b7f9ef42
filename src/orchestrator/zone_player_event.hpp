#pragma once
// The payload of every player event the page receives, and the names the
// page receives them under.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "multi_channel_player/player_event.hpp"

namespace velmora::orchestrator {

struct ZonePlayerEvent {
    std::string zone_id;
    std::string device_id;
    multi_channel_player::MultiChannelPlayerEvent event;
};

// {"zone_id": ..., "device_id": ..., "event": MultiChannelPlayerEvent}
nlohmann::ordered_json to_json(const ZonePlayerEvent& event);

// "PLAY_REQUEST_ID_CHANGED", "TIME_UPDATE", ...: the page's event name.
std::string_view page_event_name(multi_channel_player::MultiChannelPlayerEventType type);

}  // namespace velmora::orchestrator
