#pragma once
// The updater's commands for the page:
//   "plugin:updater|check" -> null, or {rid, currentVersion, version, date,
//                             body, rawJson} for a newer version
//   "plugin:updater|download" {rid}             -> null (verified, not installed)
//   "plugin:updater|install" {rid}              -> null (after download)
//   "plugin:updater|download_and_install" {rid} -> null
// The page then restarts through "plugin:process|restart".

#include <memory>

#include "base/result.hpp"
#include "context/app_config.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/resource_table.hpp"
#include "updater/updater.hpp"

namespace velmora::shell {
class AppShell;
}

namespace velmora::updater {

// The build's endpoint and key, the configured version, the running program
// and the CA file named by VELMORA_UPDATER_CA_FILE (when set).
UpdaterConfig updater_config(const context::AppConfig& config);

// Registers the four commands; each runs its work on a thread of its own.
void register_updater_commands(shell::IpcBridge& bridge, shell::ResourceTable& resources,
                               std::shared_ptr<const Updater> updater);

// The set-up step's first step: registers and initialises the updater from
// the application's configuration.
Status setup_updater(shell::AppShell& shell);

}  // namespace velmora::updater
