#pragma once
// The set-up step: run once on the main thread after window "main" exists;
// starts the long-lived workers. Each worker arrives with its own module and
// is plugged in here; steps without a worker yet do nothing.

#include <any>
#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "runtime/result.hpp"
#include "shell/app_shell.hpp"

namespace velmora::app {

struct SetupHooks {
    // 1. Register and initialise the self-updater plugin.
    std::function<Status(shell::AppShell&)> updater;
    // 2. Set up and activate the audio session (no result).
    std::function<void()> audio_session;
    // 3. Start the orchestrator thread; fails only when no thread can be made.
    std::function<Status(std::shared_ptr<AppHandle>)> start_orchestrator;
    // 4. Start the download manager on a blocking worker.
    std::function<void(std::shared_ptr<AppHandle>)> start_download_manager;
    // 5. Build the artwork cache; the default checks the cache directory.
    std::function<Result<std::any>(std::shared_ptr<AppHandle>)> build_image_cache;
    // 6. Build the media controls from the cache and register them as state.
    std::function<Status(shell::AppShell&, std::any image_cache)> media_controls;
};

// Until the artwork cache lands: resolves and creates the cache directory,
// failing with "Cache directory error: " and the reason.
Result<std::any> check_cache_dir(std::shared_ptr<AppHandle> handle);

shell::SetupStep make_setup_step(SetupHooks hooks);

}  // namespace velmora::app
