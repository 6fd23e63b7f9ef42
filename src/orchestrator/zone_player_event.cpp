/*
 * Wraps a player event with its zone and device ids, in that fixed key order, and takes the page's
 * event name from the player's own upper-case type names.
 */
#include "orchestrator/zone_player_event.hpp"

namespace velmora::orchestrator {

nlohmann::ordered_json to_json(const ZonePlayerEvent& event) {
    nlohmann::ordered_json object;
    object["zone_id"] = event.zone_id;
    object["device_id"] = event.device_id;
    object["event"] = multi_channel_player::to_json(event.event);
    return object;
}

std::string_view page_event_name(multi_channel_player::MultiChannelPlayerEventType type) {
    return multi_channel_player::event_type_upper_name(type);
}

}  // namespace velmora::orchestrator
