#pragma once
// Loggers named by target ("velmora_desktop_lib::<module>"). Until the logging
// set-up registers its own sinks, a missing logger is created on stdout.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace velmora::net {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target);

}  // namespace velmora::net
