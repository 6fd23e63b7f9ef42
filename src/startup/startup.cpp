#include "startup/startup.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "crash_report/crash_report.hpp"
#include "http/curl_global.hpp"
#include "startup/build_settings.hpp"
#include "startup/dotenv.hpp"

namespace velmora::startup {
namespace {

// Standard error is the only place left for failures before logging exists.
void report_failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

int fail_startup(const std::string& text) {
    report_failure(text);
    crash_report::capture_fatal(text);
    return kStartupFailed;
}

}  // namespace

BuildSettings built_settings() {
    return BuildSettings{generated::kSentryDsn, generated::kAppEnv};
}

BuildSettings resolve_settings(const BuildSettings& built) {
    BuildSettings settings = built;
    if (settings.dsn.empty()) {
        settings.dsn = get_env_variable("VITE_SENTRY_DSN");
    }
    if (settings.environment.empty()) {
        settings.environment = get_env_variable("VITE_APP_ENV");
    }
    return settings;
}

const std::string& release_name() {
    static const std::string name =
        std::string(generated::kReleasePackage) + "@" + generated::kReleaseVersion;
    return name;
}

crash_report::ClientOptions client_options(const BuildSettings& settings) {
    crash_report::ClientOptions options;
    options.dsn = settings.dsn;
    options.environment = settings.environment;
    options.release = release_name();
    options.max_breadcrumbs = 100;
    options.shutdown_timeout = std::chrono::seconds(30);
    return options;
}

int run(const BuildSettings& built, const AppFn& app, const std::filesystem::path& working_dir) {
    // libcurl sets up OpenSSL once per process. Doing it here, before any
    // thread exists, keeps a worker from still being inside that set-up when
    // a failed start-up exits and OpenSSL's exit handler tears it down.
    (void)http::global_init();
    // What the program writes (tokens in its state files and the web view's
    // storage, the log) is for the user alone; the web view's processes
    // inherit the mask, so their files are made private too.
    ::umask(077);
    load_dotenv(working_dir);
    auto guard = crash_report::init(client_options(resolve_settings(built)));
    if (!guard) {
        report_failure(guard.error());
        return kStartupFailed;
    }
    crash_report::install_terminate_handler();
    // The guard outlives the application; leaving this scope flushes.
    try {
        auto code = app();
        if (!code) {
            return fail_startup("error while running application: " + code.error());
        }
        return *code;
    } catch (...) {
        return fail_startup("error while running application: " +
                            crash_report::describe_exception(std::current_exception()));
    }
}

int run(const AppFn& app) {
    std::error_code code;
    auto working_dir = std::filesystem::current_path(code);
    return run(built_settings(), app, code ? std::filesystem::path(".") : working_dir);
}

}  // namespace velmora::startup
