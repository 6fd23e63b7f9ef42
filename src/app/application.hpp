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
    // The set-up step's workers.
    SetupHooks setup;
    // The native commands (names without "plugin:").
    shell::CommandHandler commands;
    // Stops and joins the workers, once the window's loop has ended and
    // before the shell (and its stores) goes.
    std::function<void()> stop;
};

// Creates one command queue whose sending end the shell keeps as its state;
// the receiving end goes to the queue's worker.
template <class Command>
runtime::Receiver<Command> register_command_queue(shell::AppShell& shell) {
    auto [sender, receiver] = runtime::make_channel<Command>(runtime::kCommandQueueBound);
    shell.manage(std::make_shared<runtime::Sender<Command>>(std::move(sender)));
    return std::move(receiver);
}

// Plugins 1 to 9 in their registration order: single-instance, opener,
// deep-link, shell, os, store, process, log, fs.
std::vector<std::unique_ptr<shell::Plugin>> default_plugins();

inline constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;

// Runs `work` on a new thread with an 8 MiB stack and waits for it. Fails
// with "unable to create thread with 8MiB stack" when no such thread can be made.
Result<Result<context::AppContext>> build_context_on_big_stack(
    std::function<Result<context::AppContext>()> work = context::build_context);

// Builds and runs the application; answers the process exit status. A
// restart asked by the page replaces the process with a fresh one.
int run_application(int argc, char** argv, AppWiring wiring = {});

}  // namespace velmora::app
