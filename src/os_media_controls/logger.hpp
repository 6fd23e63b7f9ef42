#pragma once
// The module's log target.

#include <memory>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::os_media_controls {

inline std::shared_ptr<spdlog::logger> logger() {
    static constexpr const char* kName = "velmora_desktop_lib::os_media_controls";
    if (auto existing = spdlog::get(kName)) {
        return existing;
    }
    try {
        return spdlog::stdout_color_mt(kName);
    } catch (const spdlog::spdlog_ex&) {
        return spdlog::get(kName);  // another thread made it first
    }
}

}  // namespace velmora::os_media_controls
