#pragma once
// The shell's log target, created on first use until the logging set-up
// registers it.

#include <memory>

#include <spdlog/spdlog.h>

namespace velmora::shell {

std::shared_ptr<spdlog::logger> logger();
std::shared_ptr<spdlog::logger> named_logger(const char* name);

}  // namespace velmora::shell
