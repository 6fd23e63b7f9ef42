#include "workers.hpp"

#include <cstdlib>

#include "context/app_dirs.hpp"
#include "download_manager/download_manager.hpp"
#include "image_cache/image_cache.hpp"
#include "logging/logger.hpp"
#include "orchestrator/orchestrator.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "runtime/task.hpp"
#include "store/store.hpp"

namespace velmora::console {
namespace {

auto log() {
    return logging::logger("console");
}

std::thread start_download_manager(std::shared_ptr<app::AppHandle> handle,
                                   runtime::Receiver<download_manager::DownloadCommand> rx) {
    // run_thread takes a copyable function; the receiver is move-only.
    auto shared_rx =
        std::make_shared<runtime::Receiver<download_manager::DownloadCommand>>(std::move(rx));
    return runtime::run_thread("downloads", [handle = std::move(handle), shared_rx] {
        std::shared_ptr<store::StoreCollection> stores;
        if (auto dir = context::app_data_dir()) {
            stores = std::make_shared<store::StoreCollection>(*dir);
        }
        auto manager = download_manager::DownloadManager::create(*handle, stores);
        manager->run(std::move(*shared_rx));
    });
}

}  // namespace

Workers::Workers(std::shared_ptr<app::AppHandle> handle,
                 runtime::Receiver<orchestrator::OrchestratorCommand> orchestrator_rx,
                 runtime::Receiver<download_manager::DownloadCommand> downloads_rx,
                 runtime::Sender<download_manager::DownloadCommand> downloads_tx)
    : downloads_closer_(std::move(downloads_tx)) {
    orchestrator_ = orchestrator::start_orchestrator_thread(handle, std::move(orchestrator_rx), {},
                                                            stop_.get_token());
    downloads_ = start_download_manager(std::move(handle), std::move(downloads_rx));
}

Workers::~Workers() {
    stop_.request_stop();
    if (orchestrator_.joinable()) {
        orchestrator_.join();
    }
    downloads_closer_.close();
    if (downloads_.joinable()) {
        downloads_.join();
    }
}

void start_media_controls(const std::shared_ptr<app::AppHandle>& handle,
                          commands::SharedState& state) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        log()->warn("No session bus: the OS media controls are not started");
        return;
    }
    auto cache = image_cache::build_image_cache();
    if (!cache) {
        log()->error("Failed to build the image cache: {}", cache.error().display());
        return;
    }
    auto manager =
        std::make_shared<os_media_controls::OSMediaControlsManager>(handle, std::move(*cache));
    manager->init();
    state.manage(std::move(manager));
}

}  // namespace velmora::console
