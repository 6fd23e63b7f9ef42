#pragma once
// The set-up step: run once on the main thread after window "main" exists;
// starts the long-lived workers. The workers that have not arrived yet are
// plugged in through hooks; steps without a hook are skipped.

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "image_cache/image_cache.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_shell.hpp"

namespace velmora::app {

using ImageCachePtr = std::unique_ptr<image_cache::ImageCache>;

struct SetupHooks {
    // 1. Register and initialise the self-updater plugin (default:
    //    updater::setup_updater with the build's endpoint and key).
    std::function<Status(shell::AppShell&)> updater;
    // 2. Set up and activate the audio session (no result).
    std::function<void()> audio_session;
    // 3. Start the orchestrator thread; fails only when no thread can be made.
    std::function<Status(std::shared_ptr<shell::AppHandle>)> start_orchestrator;
    // 4. Start the download manager on a blocking worker (it shares the
    //    shell's stores, where the page reads the offline catalogue).
    std::function<void(shell::AppShell&)> start_download_manager;
    // 5. Build the artwork cache (default: image_cache::build_image_cache).
    std::function<Result<ImageCachePtr>()> build_image_cache;
    // 6. Build the OS media controls manager from the cache, initialise it and
    //    register it as shared state (default: the MPRIS manager).
    std::function<Status(shell::AppShell&, ImageCachePtr)> media_controls;
};

// Steps 5 and 6 as the program does them.
Result<ImageCachePtr> build_artwork_cache();
Status start_media_controls(shell::AppShell& shell, ImageCachePtr cache);

shell::SetupStep make_setup_step(SetupHooks hooks);

}  // namespace velmora::app
