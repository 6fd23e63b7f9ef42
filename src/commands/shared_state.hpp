#pragma once
// What the native commands share: the sending ends of the two command queues
// and the OS media controls manager. The builder registers the queues before
// the page's first call; the set-up step adds the manager afterwards.

#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.hpp"
#include "download_manager/download_command.hpp"
#include "orchestrator/orchestrator_command.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "runtime/channel.hpp"

namespace velmora::commands {

using OrchestratorSender = runtime::Sender<orchestrator::OrchestratorCommand>;
using DownloadSender = runtime::Sender<download_manager::DownloadCommand>;
using MediaControlsManager = os_media_controls::OSMediaControlsManager;

// Every field is guarded by `mutex_`; any thread may read or register.
class SharedState {
  public:
    void manage(OrchestratorSender sender);
    void manage(DownloadSender sender);
    void manage(std::shared_ptr<MediaControlsManager> manager);

    // A copy of the registered value, or the text a command answers when the
    // value it declares under `field` was never registered.
    Result<OrchestratorSender> orchestrator(std::string_view command) const;
    Result<DownloadSender> downloads(std::string_view command) const;
    Result<std::shared_ptr<MediaControlsManager>> media_controls(std::string_view command) const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<OrchestratorSender> orchestrator_;
    std::shared_ptr<DownloadSender> downloads_;
    std::shared_ptr<MediaControlsManager> media_controls_;
};

// "state not managed for field `<field>` on command `<command>`. You must
// call `.manage()` before using this command"
std::string not_managed(std::string_view field, std::string_view command);

}  // namespace velmora::commands
