// The set-up step's part, apart from the commands so that programs that only
// serve the commands do not pull in the whole window shell.

#include "shell/app_shell.hpp"
#include "updater/updater_plugin.hpp"

namespace velmora::updater {

Status setup_updater(shell::AppShell& shell) {
    auto updater = Updater::create(updater_config(shell.context().config));
    if (!updater) {
        return error("updater plugin failed to initialize: " + updater.error());
    }
    register_updater_commands(shell.bridge(), shell.resources(), *updater);
    return {};
}

}  // namespace velmora::updater
