#pragma once
// The program's first step: the `.env` file, then the crash-report client,
// then the application, with the client kept alive while the application runs.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "crash_report/client.hpp"

namespace velmora::startup {

inline constexpr int kStartupFailed = 1;

// Crash-report settings fixed at build time; an empty value lets the run-time
// variable of the same purpose (VITE_SENTRY_DSN, VITE_APP_ENV) stand in.
struct BuildSettings {
    std::string dsn;
    std::string environment;
};

BuildSettings built_settings();

// The build's values, each empty one replaced by the environment's.
BuildSettings resolve_settings(const BuildSettings& built);

// "<package>@<version>" of this build, formed once.
const std::string& release_name();

crash_report::ClientOptions client_options(const BuildSettings& settings);

// The application: its exit code, or the failure that stops start-up.
using AppFn = std::function<Result<int>()>;

// Loads `.env` from `working_dir` upwards, starts crash reporting, runs `app`
// and releases the client (flushing for at most 30 s) when it returns. An
// invalid DSN stops here with "invalid value for DSN" before `app` runs; a
// failure or exception out of `app` is reported as a crash. Returns the exit
// code.
int run(const BuildSettings& built, const AppFn& app, const std::filesystem::path& working_dir);

// run() with the build's settings and the current directory.
int run(const AppFn& app);

}  // namespace velmora::startup
