#pragma once
// The zone player's log target, shared by the files of the class.

#include <memory>

#include "net/module_logger.hpp"

namespace velmora::multi_channel_player {

inline std::shared_ptr<spdlog::logger> logger() {
    return net::module_logger("velmora_desktop_lib::multi_channel_player");
}

}  // namespace velmora::multi_channel_player
