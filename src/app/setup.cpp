/*
 * Fills in default hooks, then returns a step that runs them in a fixed order. A failure from the
 * updater, the orchestrator or the artwork cache ends the step at once: later hooks do not run and
 * the caller gets the error.
 */
#include "app/setup.hpp"

#include "updater/updater_plugin.hpp"

namespace velmora::app {

Result<ImageCachePtr> build_artwork_cache() {
    auto cache = image_cache::build_image_cache();
    if (!cache) {
        return error(cache.error().display());
    }
    // The move hands over sole ownership of the cache.
    return std::move(cache).value();
}

shell::SetupStep make_setup_step(SetupHooks hooks) {
    if (!hooks.updater) {
        hooks.updater = updater::setup_updater;
    }
    if (!hooks.build_image_cache) {
        hooks.build_image_cache = build_artwork_cache;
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
        // Tested before the cache is built, because the cache has no other user than this hook.
        if (!hooks.media_controls) {
            return {};
        }
        auto cache = hooks.build_image_cache();
        if (!cache) {
            return error(cache.error());
        }
        return hooks.media_controls(shell, std::move(cache).value());
    };
}

}  // namespace velmora::app
