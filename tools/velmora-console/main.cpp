// velmora-console: the native side without a window. It starts like the
// program (environment, crash reporting, logging, then the same native core:
// orchestrator, download manager, media controls) and speaks JSON lines: calls on standard input,
// answers and events on standard output (see request_loop.hpp). Standard
// output carries the protocol alone: anything else the process writes there
// (a library's own log output, say) is sent to standard error instead.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "console_app_handle.hpp"
#include "context/app_dirs.hpp"
#include "core/native_core.hpp"
#include "crash_report/crash_report.hpp"
#include "interruption/notification_center.hpp"
#include "logging/log_setup.hpp"
#include "logging/logger.hpp"
#include "request_loop.hpp"
#include "runtime/task.hpp"
#include "startup/startup.hpp"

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

// As the program's set-up step, with the console's own stores (there is no
// page to share them with) and a cache failure logged rather than fatal.
void start_workers(core::NativeCore& core, const std::shared_ptr<shell::AppHandle>& handle) {
    core.start_audio_session();
    if (auto started = core.start_orchestrator(handle); !started) {
        logging::logger("console")->error("Failed to start the orchestrator: {}", started.error());
    }
    std::shared_ptr<store::StoreCollection> stores;
    if (auto dir = context::app_data_dir()) {
        stores = std::make_shared<store::StoreCollection>(*dir);
    }
    core.start_download_manager(handle, std::move(stores));
    auto cache = image_cache::build_image_cache();
    if (!cache) {
        logging::logger("console")->error("Failed to build the image cache: {}",
                                          cache.error().display());
        return;
    }
    core.start_media_controls(handle, std::move(*cache));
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
    {
        core::NativeCore core;
        start_workers(core, handle);
        console::run_request_loop(
            std::cin, core.dispatcher(),
            [](nlohmann::json user_info) {
                interruption::post_interruption_notification(std::move(user_info));
            },
            out);
        core.stop();
    }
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
