/*
 * Fetches spdlog loggers by name from the logging module, with one fixed name for the shell.
 */
#include "shell/logger.hpp"

#include "logging/logger.hpp"

namespace velmora::shell {

std::shared_ptr<spdlog::logger> named_logger(const char* name) {
    return logging::logger(name);
}

std::shared_ptr<spdlog::logger> logger() {
    return named_logger("velmora_desktop_lib::shell");
}

}  // namespace velmora::shell
