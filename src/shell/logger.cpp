#include "shell/logger.hpp"

namespace velmora::shell {

std::shared_ptr<spdlog::logger> named_logger(const char* name) {
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto created = spdlog::default_logger()->clone(name);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        return spdlog::get(name);  // registered by another thread meanwhile
    }
    return created;
}

std::shared_ptr<spdlog::logger> logger() {
    return named_logger("velmora_desktop_lib::shell");
}

}  // namespace velmora::shell
