#pragma once
// Named loggers for the audio and device modules, one per log target
// ("velmora_desktop_lib::audio"), on the outputs the logging set-up installs.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace velmora::audio {

std::shared_ptr<spdlog::logger> logger_for(const std::string& target);

// The audio module's own logger. Never called on the audio thread.
std::shared_ptr<spdlog::logger> logger();

}  // namespace velmora::audio
