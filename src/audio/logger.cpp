#include "audio/logger.hpp"

#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace velmora::audio {

std::shared_ptr<spdlog::logger> logger_for(const std::string& target) {
    static std::mutex creating;
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    return spdlog::stderr_color_mt(target);
}

std::shared_ptr<spdlog::logger> logger() {
    return logger_for("velmora_desktop_lib::audio");
}

}  // namespace velmora::audio
