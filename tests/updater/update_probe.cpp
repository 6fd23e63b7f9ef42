// A small program built from the updater's code, twice, with two versions:
// it prints its version, asks for an update the way the page does (check,
// then download_and_install), and restarts like the program when one was
// installed. Used by the restart test.
//
//   velmora-update-probe-<version> <endpoint> <pubkey file> <ca file> <log dir>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "context/acl.hpp"
#include "logging/log_setup.hpp"
#include "shell/ipc_bridge.hpp"
#include "updater/update_fixtures.hpp"
#include "updater/updater_plugin.hpp"

namespace {

using velmora::Answer;

// The answer is handed over under a mutex rather than through a promise:
// ThreadSanitizer follows a mutex, but not the futex inside the standard
// library's promise, and would take the updater thread's last work for a
// race with the clean-up at exit.
Answer call(velmora::shell::IpcBridge& bridge, const std::string& cmd, nlohmann::json args) {
    struct Box {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Answer> answer;
    };
    auto box = std::make_shared<Box>();
    bridge.handle({"velmora-app://localhost", "secret", cmd, std::move(args)},
                  velmora::shell::Reply([box](Answer a) {
                      std::lock_guard lock(box->mutex);
                      box->answer.emplace(std::move(a));
                      box->answered.notify_all();
                  }));
    std::unique_lock lock(box->mutex);
    box->answered.wait(lock, [&] { return box->answer.has_value(); });
    return std::move(*box->answer);
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << "running " << VELMORA_PROBE_VERSION << std::endl;
    if (argc != 5) {
        return 2;
    }
    if (!velmora::logging::init({argv[4], false, false})) {
        return 2;
    }
    velmora::updater::UpdaterConfig config;
    config.endpoint = argv[1];
    config.pubkey = velmora::testing::read_file(argv[2]);
    config.current_version = VELMORA_PROBE_VERSION;
    config.program = velmora::updater::running_program();
    config.ca_file = argv[3];
    auto updater = velmora::updater::Updater::create(config);
    if (!updater) {
        std::cout << "setup failed: " << updater.error() << std::endl;
        return 3;
    }
    auto authority = velmora::context::build_authority().value();
    velmora::shell::IpcBridge bridge(authority, "velmora-app://localhost", "secret",
                                     {"main", "main", velmora::context::ExecutionContext::Local});
    velmora::shell::ResourceTable resources;
    velmora::updater::register_updater_commands(bridge, resources, *updater);

    auto update = call(bridge, "plugin:updater|check", nlohmann::json::object());
    if (!update) {
        std::cout << "check failed: " << update.error() << std::endl;
        return 4;
    }
    if (update->is_null()) {
        std::cout << "no update" << std::endl;
        velmora::logging::shutdown();
        return 0;
    }
    std::cout << "update " << (*update)["version"].get<std::string>() << std::endl;
    auto installed =
        call(bridge, "plugin:updater|download_and_install", {{"rid", (*update)["rid"]}});
    if (!installed) {
        std::cout << "install failed: " << installed.error() << std::endl;
        velmora::logging::shutdown();
        return 5;
    }
    std::vector<std::string> args(argv, argv + argc);
    velmora::logging::shutdown();
    const auto failed = velmora::updater::relaunch(args);
    std::cout << "restart failed: " << failed.text() << std::endl;
    return 6;
}
