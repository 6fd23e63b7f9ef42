// Entry point: `.env`, crash reporting, then the application with its logging.

#include "logging/log_setup.hpp"
#include "logging/logger.hpp"
#include "startup/startup.hpp"

namespace {

// Until the window shell is wired in, the application sets up logging and
// says what comes next.
velmora::Result<int> run_application() {
    auto options = velmora::logging::default_options();
    if (!options) {
        return velmora::error(options.error());
    }
    if (auto status = velmora::logging::init(*options); !status) {
        return velmora::error(status.error());
    }
    auto log = velmora::logging::logger("app");
    log->info("Logging to {}",
              (options->log_dir / std::string(velmora::logging::kLogFileName)).string());
    log->info("The application window is not available in this build; exiting");
    velmora::logging::shutdown();
    return 0;
}

}  // namespace

int main() {
    return velmora::startup::run(&run_application);
}
