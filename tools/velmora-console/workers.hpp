#pragma once
// The native side's long-lived workers as the program's set-up step starts
// them: the orchestrator thread, the download manager loop and the OS media
// controls.

#include <memory>
#include <stop_token>
#include <thread>

#include "commands/shared_state.hpp"
#include "download_manager/download_command.hpp"
#include "orchestrator/orchestrator_command.hpp"
#include "runtime/channel.hpp"
#include "shell/app_handle.hpp"

namespace velmora::console {

class Workers {
  public:
    // Starts the orchestrator thread and the download manager loop on the two
    // queues' receiving ends; `downloads_tx` lets the destructor close its queue.
    Workers(std::shared_ptr<shell::AppHandle> handle,
            runtime::Receiver<orchestrator::OrchestratorCommand> orchestrator_rx,
            runtime::Receiver<download_manager::DownloadCommand> downloads_rx,
            runtime::Sender<download_manager::DownloadCommand> downloads_tx);
    // Stops the orchestrator, closes the download queue (its loop drains it)
    // and joins both.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

  private:
    std::stop_source stop_;
    std::thread orchestrator_;
    runtime::Sender<download_manager::DownloadCommand> downloads_closer_;
    std::thread downloads_;
};

// The artwork cache and the media controls manager on the session bus,
// registered in `state`. Without a session bus nothing is registered (the
// now-playing commands then answer that their state is not managed).
void start_media_controls(const std::shared_ptr<shell::AppHandle>& handle,
                          commands::SharedState& state);

}  // namespace velmora::console
