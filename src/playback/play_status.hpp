#pragma once
// A zone's play state as the page and the players both name it: a lower
// layer, so that the command records need not depend on the player.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora::playback {

enum class PlayStatus : std::uint8_t {
    Stopped = 1,
    Playing = 2,
    Paused = 3,
    Loading = 4,
};

// Reads a play status from JSON: an integer that fits in one unsigned byte and
// is one of 1 to 4. Failure texts: "invalid type: <found>, expected u8",
// "invalid value: integer `300`, expected u8", and
// "invalid value: 5, expected one of: 1, 2, 3, 4".
Result<PlayStatus> read_play_status(const nlohmann::json& value);

}  // namespace velmora::playback
