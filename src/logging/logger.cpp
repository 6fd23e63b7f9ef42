#include "logging/logger.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace velmora::logging {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
    // Never destroyed: threads outside the program's control (a library's,
    // one left running past its grace period) may still log while the
    // process exits.
    static const auto* const sinks = new std::shared_ptr<spdlog::sinks::dist_sink_mt>([] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->set_level(spdlog::level::trace);
        return dist;
    }());
    return *sinks;
}

std::string target_of(std::string_view module) {
    if (module == kRootTarget || module.starts_with(kTargetPrefix)) {
        return std::string(module);
    }
    return std::string(kTargetPrefix) + std::string(module);
}

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
    // Serialises get-or-create: spdlog's registry refuses a second logger of
    // the same name.
    static std::mutex mutex;
    const std::string name = target_of(module);
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto created = std::make_shared<spdlog::logger>(name, shared_sinks());
    // Debug for every module; Trace is refused before any formatting.
    created->set_level(spdlog::level::debug);
    created->flush_on(spdlog::level::trace);
    spdlog::register_logger(created);
    return created;
}

}  // namespace velmora::logging
