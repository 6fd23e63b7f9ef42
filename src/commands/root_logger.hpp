#pragma once
// The logger of the library's root target, "velmora_desktop_lib".

#include <memory>

#include <spdlog/logger.h>

namespace velmora::commands {

inline constexpr const char* kRootTarget = "velmora_desktop_lib";

std::shared_ptr<spdlog::logger> root_logger();

}  // namespace velmora::commands
