#pragma once
// The audio module's logger (target velmora_desktop_lib::audio), writing to
// standard error until the application's log set-up registers its own.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace velmora::audio {

std::shared_ptr<spdlog::logger> logger();

}  // namespace velmora::audio
