// velmora-console: the native side without a window. It starts like the
// program (environment, crash reporting, logging, orchestrator, download
// manager, media controls) and speaks JSON lines: calls on standard input,
// answers and events on standard output (see request_loop.hpp). Standard
// output carries the protocol alone: anything else the process writes there
// (a library's own log output, say) is sent to standard error instead.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "commands/dispatcher.hpp"
#include "console_app_handle.hpp"
#include "crash_report/crash_report.hpp"
#include "interruption/notification_center.hpp"
#include "logging/log_setup.hpp"
#include "request_loop.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_pool.hpp"
#include "startup/startup.hpp"
#include "workers.hpp"

namespace {

using namespace velmora;

// The protocol's own handle on the original standard output.
std::FILE* protocol_out = stdout;

// Keeps the original standard output for the protocol and points file
// descriptor 1 at standard error.
void reserve_stdout_for_protocol() {
    const int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) {
        return;
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return;
    }
    protocol_out = out;
}

Result<int> run_console() {
    auto options = logging::default_options();
    if (!options) {
        return error(options.error());
    }
    options->to_stdout = false;
    // A log file that cannot be written sends the lines to standard error
    // (init says so there); the console keeps running.
    (void)logging::init(*options);

    auto out = std::make_shared<console::LineWriter>(protocol_out);
    auto handle = std::make_shared<console::ConsoleAppHandle>(out);
    auto [orchestrator_tx, orchestrator_rx] =
        runtime::make_channel<orchestrator::OrchestratorCommand>(runtime::kCommandQueueBound);
    auto [downloads_tx, downloads_rx] =
        runtime::make_channel<download_manager::DownloadCommand>(runtime::kCommandQueueBound);
    auto state = std::make_shared<commands::SharedState>();
    state->manage(orchestrator_tx);
    state->manage(downloads_tx);

    // The shell's runtime: every call runs here as a coroutine.
    runtime::ThreadPool shell_runtime("shell", std::max(2U, std::thread::hardware_concurrency()));
    {
        console::Workers workers(handle, std::move(orchestrator_rx), std::move(downloads_rx),
                                 downloads_tx);
        console::start_media_controls(handle, *state);
        commands::Dispatcher dispatcher(shell_runtime.executor(), state);
        console::run_request_loop(
            std::cin, dispatcher,
            [](nlohmann::json user_info) {
                interruption::post_interruption_notification(std::move(user_info));
            },
            out);
    }
    shell_runtime.join();
    logging::shutdown();
    return 0;
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    reserve_stdout_for_protocol();
    // As in the program: a failure escaping a task or worker thread becomes a
    // fatal crash report.
    velmora::runtime::set_crash_hook(&velmora::crash_report::capture_fatal);
    return velmora::startup::run(&run_console);
}
