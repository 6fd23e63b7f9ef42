#pragma once
// The set-up step: run once on the main thread after window "main" exists;
// starts the long-lived workers. The program plugs its native core in
// through the hooks (app/native_wiring.hpp); steps without a hook are skipped.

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
    //    register it as shared state. Without this hook steps 5 and 6 are
    //    skipped.
    std::function<Status(shell::AppShell&, ImageCachePtr)> media_controls;
};

// Step 5 as the program does it.
Result<ImageCachePtr> build_artwork_cache();

shell::SetupStep make_setup_step(SetupHooks hooks);

}  // namespace velmora::app
