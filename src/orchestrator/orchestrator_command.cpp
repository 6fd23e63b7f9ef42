/*
 * Turns speaker records into JSON and into debug text. The list forms build on the single-record
 * ones, and the volume passes through the same float helper in both outputs, so they show the same
 * digits.
 */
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
    // Made an array up front, so that an empty list gives [] and not null.
    auto array = nlohmann::ordered_json::array();
    for (const auto& speaker : speakers) {
        array.push_back(to_json(speaker));
    }
    return array;
}

std::string to_string(const SpeakerResponse& speaker) {
    return "SpeakerResponse { device: " + device::to_string(speaker.device) +
           ", volume: " + jsonio::float_value(speaker.volume).dump() + " }";
}

std::string to_string(const std::vector<SpeakerResponse>& speakers) {
    std::string text = "[";
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        text += (i == 0 ? "" : ", ") + to_string(speakers[i]);
    }
    return text + "]";
}

}  // namespace velmora::orchestrator
