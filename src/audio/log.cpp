/*
 * Looks the logger up in spdlog's registry on every call, so one registered later under the same
 * name is picked up.
 */
#include "audio/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace velmora::audio {

std::shared_ptr<spdlog::logger> logger() {
    static const std::string name = "velmora_desktop_lib::audio";
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    try {
        return spdlog::stderr_color_mt(name);
    } catch (const spdlog::spdlog_ex&) {
        return spdlog::get(name);  // another thread registered it first
    }
}

}  // namespace velmora::audio
