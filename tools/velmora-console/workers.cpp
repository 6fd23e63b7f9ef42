/*
 * Starts the long-lived workers and winds them down in a fixed order. The constructor activates
 * the audio session, then launches the orchestrator thread and the download loop on the queue ends
 * it is given. The destructor ends the first through a stop token and the second by closing its
 * queue. The media controls are set up apart: a free function hands their manager to the shared
 * state, and the destructor does not touch them.
 */
#include "workers.hpp"

#include <cstdlib>

#include "context/app_dirs.hpp"
#include "download_manager/download_manager.hpp"
#include "image_cache/image_cache.hpp"
#include "interruption/audio_session.hpp"
#include "logging/logger.hpp"
#include "orchestrator/orchestrator.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "store/store.hpp"

namespace velmora::console {
namespace {}  // namespace

Workers::Workers(std::shared_ptr<shell::AppHandle> handle,
                 runtime::Receiver<orchestrator::OrchestratorCommand> orchestrator_rx,
                 runtime::Receiver<download_manager::DownloadCommand> downloads_rx,
                 runtime::Sender<download_manager::DownloadCommand> downloads_tx)
    : downloads_closer_(std::move(downloads_tx)) {
    interruption::setup_av_audio_session();
    interruption::activate_av_audio_session();
    orchestrator_ = orchestrator::start_orchestrator_thread(handle, std::move(orchestrator_rx), {},
                                                            stop_.get_token());
    // Stays null when there is no app data directory; the download loop is started all the same.
    std::shared_ptr<store::StoreCollection> stores;
    if (auto dir = context::app_data_dir()) {
        stores = std::make_shared<store::StoreCollection>(*dir);
    }
    // The handle is moved here, at its last use; moving it into the orchestrator call would leave
    // this one a null pointer.
    downloads_ = download_manager::start_download_manager_thread(
        std::move(handle), std::move(stores), std::move(downloads_rx));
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

void start_media_controls(const std::shared_ptr<shell::AppHandle>& handle,
                          commands::SharedState& state) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        logging::logger("console")->warn("No session bus: the OS media controls are not started");
        return;
    }
    auto cache = image_cache::build_image_cache();
    if (!cache) {
        logging::logger("console")->error("Failed to build the image cache: {}",
                                          cache.error().display());
        return;
    }
    auto manager =
        std::make_shared<os_media_controls::OSMediaControlsManager>(handle, std::move(*cache));
    // Registered after init has run, so commands do not find a manager that is still
    // uninitialised.
    manager->init();
    state.manage(std::move(manager));
}

}  // namespace velmora::console
