// Entry point: `.env`, crash reporting, then the application with its logging.

#include "app/application.hpp"
#include "app/native_wiring.hpp"
#include "crash_report/crash_report.hpp"
#include "logging/log_setup.hpp"
#include "logging/logger.hpp"
#include "runtime/task.hpp"
#include "startup/startup.hpp"

namespace {

// Logging first (its crash-report bridge included), then the application.
// A log file that cannot be written leaves the program running: the lines go
// to standard error and crash reports, and the page tells the venue.
velmora::Result<int> run_application(int argc, char** argv) {
    auto options = velmora::logging::default_options();
    const auto chosen = options ? *options : velmora::logging::LogOptions{};
    const auto logging = velmora::logging::init(chosen);
    auto log = velmora::logging::logger("app");
    if (!options) {
        log->error("No log folder: {}", options.error());
    } else if (logging) {
        log->info("Logging to {}",
                  (chosen.log_dir / std::string(velmora::logging::kLogFileName)).string());
    }
    const int status = velmora::app::run_application(argc, argv, velmora::app::native_wiring());
    velmora::logging::shutdown();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A failure escaping any task or worker thread becomes a fatal crash report;
    // the rest of the program goes on.
    velmora::runtime::set_crash_hook(&velmora::crash_report::capture_fatal);
    // The application stops its workers and joins them before it returns,
    // and the log is flushed: statics go with nothing left using them.
    return velmora::startup::run([argc, argv] { return run_application(argc, argv); });
}
