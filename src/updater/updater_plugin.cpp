/*
 * Lets the page check for an update and then download and install it by number. A check that finds
 * one stores it in the resource table as a PendingUpdate and answers with its rid. The other three
 * commands look that entry up and share run_step, which keeps the verified package in the entry
 * between download and install. Arguments are checked on the calling thread, while the work and
 * its reply happen on a separate one. updater_config gathers the settings the Updater is created
 * from.
 */
#include "updater/updater_plugin.hpp"

#include <cstdlib>
#include <mutex>

#include "runtime/thread.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::updater {
namespace {

// An offered update the page holds by number until it is installed.
class PendingUpdate : public shell::Resource {
  public:
    explicit PendingUpdate(Update offered) : update(std::move(offered)) {}

    const Update update;
    std::mutex mutex;                          // one download or install at a time
    std::optional<DownloadedPackage> package;  // guarded by mutex
};

// Absent texts become null instead of being left out, so the page finds the same six keys in each
// answer.
nlohmann::ordered_json describe(std::uint32_t rid, const Update& update) {
    auto optional = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    return {{"rid", rid},
            {"currentVersion", update.current_version},
            {"version", update.version},
            {"date", optional(update.date)},
            {"body", optional(update.notes)},
            {"rawJson", update.raw}};
}

// Runs `work` on a thread of its own: the commands block on the network and
// must not hold up the main thread.
void off_main(std::function<void()> work) {
    runtime::run_owned_thread("updater", std::move(work));
}

enum class Step { Download, Install, Both };

// The lock is held for the whole step, network time included. A second command on the same update
// waits, and with Step::Both no other command can come between the download and the install.
Status run_step(const Updater& updater, PendingUpdate& pending, Step step) {
    std::lock_guard lock(pending.mutex);
    if (step != Step::Install) {
        // The old package is dropped first, so its temporary file goes away and a failed download
        // leaves nothing that a later install could pick up.
        pending.package.reset();
        auto package = updater.download(pending.update);
        if (!package) {
            return error(package.error());
        }
        pending.package.emplace(std::move(package).value());
    }
    if (step == Step::Download) {
        return {};
    }
    // Only Step::Install can get here without a package: before a successful download, or after an
    // earlier install used the package up.
    if (!pending.package) {
        return error("the update has not been downloaded");
    }
    auto installed = updater.install(*pending.package);
    // The package is given up whether or not the install worked, so a retry has to download again.
    pending.package.reset();
    return installed;
}

// Builds the handler for the three commands that take a rid; `command` only names the command in
// argument errors. `resources` is held by reference and must outlive the handler.
shell::PluginCommand step_command(shell::ResourceTable& resources,
                                  std::shared_ptr<const Updater> updater, const char* command,
                                  Step step) {
    return [&resources, updater, command, step](const nlohmann::json& args,
                                                const shell::Reply& reply) {
        auto rid = shell::plugins::number_arg(args, "rid", command);
        if (!rid) {
            reply.reject(rid.error());
            return;
        }
        auto pending = resources.get_as<PendingUpdate>(static_cast<std::uint32_t>(*rid));
        if (!pending) {
            reply.reject("resource id " + std::to_string(*rid) + " is invalid");
            return;
        }
        // The captures are copies, so the updater lives until the thread has finished and replied.
        off_main([updater, pending, step, reply] {
            auto done = run_step(*updater, *pending, step);
            if (!done) {
                reply.reject(done.error());
            } else {
                reply.resolve(nullptr);
            }
        });
    };
}

}  // namespace

// Missing settings are no error here: the fields stay empty, and Updater::check refuses later with
// a message of its own.
UpdaterConfig updater_config(const context::AppConfig& config) {
    UpdaterConfig settings;
    const auto plugin = config.plugin_config("updater");
    if (plugin.is_object()) {
        const auto endpoints = plugin.value("endpoints", nlohmann::ordered_json::array());
        // Only the first endpoint is used; further entries are ignored.
        if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string()) {
            settings.endpoint = endpoints[0].get<std::string>();
        }
        settings.pubkey = plugin.value("pubkey", std::string());
    }
    settings.current_version = config.version;
    settings.program = running_program();
    // A variable that is set but empty counts as unset.
    if (const char* ca = std::getenv(kCaFileVariable); ca != nullptr && ca[0] != '\0') {
        settings.ca_file = ca;
    }
    return settings;
}

void register_updater_commands(shell::IpcBridge& bridge, shell::ResourceTable& resources,
                               std::shared_ptr<const Updater> updater) {
    bridge.add_plugin_command(
        "plugin:updater|check",
        [&resources, updater](const nlohmann::json&, const shell::Reply& reply) {
            off_main([&resources, updater, reply] {
                auto update = updater->check();
                if (!update) {
                    reply.reject(update.error());
                } else if (!*update) {
                    reply.resolve(nullptr);
                } else {
                    // Each successful check adds an entry of its own, so two checks give two rids
                    // with separate packages. The update is copied into the entry because describe
                    // still reads it afterwards.
                    const auto rid = resources.add(std::make_shared<PendingUpdate>(**update));
                    reply.resolve(describe(rid, **update));
                }
            });
        });
    bridge.add_plugin_command("plugin:updater|download",
                              step_command(resources, updater, "download", Step::Download));
    bridge.add_plugin_command("plugin:updater|install",
                              step_command(resources, updater, "install", Step::Install));
    bridge.add_plugin_command("plugin:updater|download_and_install",
                              step_command(resources, updater, "download_and_install", Step::Both));
}

}  // namespace velmora::updater
