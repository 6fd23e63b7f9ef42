#pragma once
// The sound-server code's short name for the audio module's logger, which
// logging::logger makes like every other. Never called on the audio thread.

#include "logging/logger.hpp"

namespace velmora::audio {

inline std::shared_ptr<spdlog::logger> logger() {
    return logging::logger("audio");
}

}  // namespace velmora::audio
