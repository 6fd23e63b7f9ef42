#include "commands/root_logger.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "logging/logger.hpp"

namespace velmora::commands {

std::shared_ptr<spdlog::logger> root_logger() {
    // The module loggers' helper would prefix the root target, so this one is
    // made here, on the same outputs and at the same level.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(kRootTarget)) {
        return existing;
    }
    auto made = std::make_shared<spdlog::logger>(kRootTarget, logging::shared_sinks());
    made->set_level(spdlog::level::debug);
    made->flush_on(spdlog::level::trace);
    spdlog::register_logger(made);
    return made;
}

}  // namespace velmora::commands
