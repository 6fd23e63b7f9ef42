#pragma once
// The zone player's log target, shared by the files of the class.

#include <memory>

#include "logging/logger.hpp"

namespace velmora::multi_channel_player {

inline std::shared_ptr<spdlog::logger> logger() {
    return logging::logger("multi_channel_player");
}

}  // namespace velmora::multi_channel_player
