#include "app/setup.hpp"

#include "os_media_controls/os_media_controls_manager.hpp"
#include "updater/updater_plugin.hpp"

namespace velmora::app {

Result<ImageCachePtr> build_artwork_cache() {
    auto cache = image_cache::build_image_cache();
    if (!cache) {
        return error(cache.error().display());
    }
    return std::move(cache).value();
}

Status start_media_controls(shell::AppShell& shell, ImageCachePtr cache) {
    auto manager = std::make_shared<os_media_controls::OSMediaControlsManager>(shell.handle(),
                                                                               std::move(cache));
    manager->init();
    shell.manage(std::move(manager));
    return {};
}

shell::SetupStep make_setup_step(SetupHooks hooks) {
    if (!hooks.updater) {
        hooks.updater = updater::setup_updater;
    }
    if (!hooks.build_image_cache) {
        hooks.build_image_cache = build_artwork_cache;
    }
    if (!hooks.media_controls) {
        hooks.media_controls = start_media_controls;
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
            hooks.start_download_manager(shell);
        }
        auto cache = hooks.build_image_cache();
        if (!cache) {
            return error(cache.error());
        }
        return hooks.media_controls(shell, std::move(cache).value());
    };
}

}  // namespace velmora::app
