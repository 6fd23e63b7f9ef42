#include "app/setup.hpp"

#include <filesystem>

#include "context/app_dirs.hpp"

namespace velmora::app {

Result<std::any> check_cache_dir(std::shared_ptr<AppHandle>) {
    auto dir = context::app_cache_dir();
    if (!dir) {
        return error("Cache directory error: " + dir.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir / "image_cache", ec);
    if (ec) {
        return error("Cache directory error: cannot create \"" + (*dir / "image_cache").string() +
                     "\": " + ec.message());
    }
    return std::any(*dir / "image_cache");
}

shell::SetupStep make_setup_step(SetupHooks hooks) {
    if (!hooks.build_image_cache) {
        hooks.build_image_cache = check_cache_dir;
    }
    return [hooks = std::move(hooks)](shell::AppShell& shell) -> Status {
        if (hooks.updater) {
            if (auto ready = hooks.updater(shell); !ready) {
                return ready;
            }
        }
        if (hooks.audio_session) {
            hooks.audio_session();
        }
        if (hooks.start_orchestrator) {
            if (auto started = hooks.start_orchestrator(shell.handle()); !started) {
                return error("failed to spawn thread: " + started.error());
            }
        }
        if (hooks.start_download_manager) {
            hooks.start_download_manager(shell.handle());
        }
        auto cache = hooks.build_image_cache(shell.handle());
        if (!cache) {
            return error(cache.error());
        }
        if (hooks.media_controls) {
            return hooks.media_controls(shell, std::move(*cache));
        }
        return {};
    };
}

}  // namespace velmora::app
