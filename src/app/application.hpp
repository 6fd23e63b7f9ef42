#pragma once
// The application builder: turns the process into the running desktop
// application. Called once by the entry routine after logging is up.

#include <functional>
#include <memory>
#include <vector>

#include "app/setup.hpp"
#include "base/result.hpp"
#include "context/app_context.hpp"
#include "runtime/channel.hpp"
#include "shell/app_shell.hpp"
#include "shell/plugin.hpp"

namespace velmora::app {

// What later parts of the program plug into the builder.
struct AppWiring {
    // Creates the two command queues with register_command_queue (the
    // orchestrator's first, then the downloads') and keeps their receiving
    // ends for `setup`; runs first.
    std::function<void(shell::AppShell&)> register_queues;
    // The set-up step's workers (they take the queues' receiving ends).
    SetupHooks setup;
    // The native commands (names without "plugin:").
    shell::CommandHandler commands;
};

// Creates one command queue: its sending end becomes shared state (the
// commands read it as "sender"); the receiving end goes to the set-up step,
// which hands it to the queue's worker.
template <class Command>
runtime::Receiver<Command> register_command_queue(shell::AppShell& shell) {
    auto [sender, receiver] = runtime::make_channel<Command>(runtime::kCommandQueueBound);
    shell.manage(std::make_shared<runtime::Sender<Command>>(std::move(sender)));
    return std::move(receiver);
}

// Plugins 1 to 9 in their registration order: single-instance, opener,
// deep-link, shell, os, store, process, log, fs.
std::vector<std::unique_ptr<shell::Plugin>> default_plugins();

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `work` on a new thread with an 8 MiB stack and waits for it. Fails
// with "unable to create thread with 8MiB stack" when no such thread can be made.
Result<Result<context::AppContext>> build_context_on_big_stack(
    std::function<Result<context::AppContext>()> work = context::build_context);

// Builds and runs the application; answers the process exit status. A
// restart asked by the page replaces the process with a fresh one.
int run_application(int argc, char** argv, AppWiring wiring = {});

}  // namespace velmora::app
