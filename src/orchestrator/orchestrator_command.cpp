#include "orchestrator/orchestrator_command.hpp"

#include "jsonio/json_text.hpp"

namespace velmora::orchestrator {

nlohmann::ordered_json to_json(const SpeakerResponse& speaker) {
    nlohmann::ordered_json object;
    object["device"] = device::to_json(speaker.device);
    object["volume"] = jsonio::float_value(speaker.volume);
    return object;
}

nlohmann::ordered_json to_json(const std::vector<SpeakerResponse>& speakers) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& speaker : speakers) {
        array.push_back(to_json(speaker));
    }
    return array;
}

}  // namespace velmora::orchestrator
