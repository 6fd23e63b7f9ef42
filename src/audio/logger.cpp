/*
 * Forwards a target name to the logging module; the call without arguments supplies the audio
 * target.
 */
#include "audio/logger.hpp"

#include "logging/logger.hpp"

namespace velmora::audio {

std::shared_ptr<spdlog::logger> logger_for(const std::string& target) {
    return logging::logger(target);
}

std::shared_ptr<spdlog::logger> logger() {
    return logger_for("velmora_desktop_lib::audio");
}

}  // namespace velmora::audio
