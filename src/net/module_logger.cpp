/*
 * Forwards to the logging module, so net code shares its loggers.
 */
#include "net/module_logger.hpp"

#include "logging/logger.hpp"

namespace velmora::net {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
    return logging::logger(target);
}

}  // namespace velmora::net
