#include "net/module_logger.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::net {

std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
    static std::mutex creating;
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    try {
        return spdlog::stdout_color_mt(target);
    } catch (const spdlog::spdlog_ex&) {
        // Registered by someone else between the look-up and the creation.
        return spdlog::get(target);
    }
}

}  // namespace velmora::net
