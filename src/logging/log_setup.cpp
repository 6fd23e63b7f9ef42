#include "logging/log_setup.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "context/app_dirs.hpp"
#include "logging/crash_report_bridge.hpp"
#include "logging/debug_text.hpp"
#include "logging/line_format.hpp"
#include "logging/logger.hpp"

namespace velmora::logging {
namespace {

// Loggers that some module registered by itself before logging was set up
// are pointed at the shared outputs too.
void adopt_registered_loggers() {
    const auto sinks = shared_sinks();
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& each) {
        if (!each->name().starts_with(kTargetPrefix)) {
            return;
        }
        if (each->sinks().size() != 1 || each->sinks().front() != sinks) {
            each->sinks() = {sinks};
        }
        each->set_level(spdlog::level::debug);
        each->flush_on(spdlog::level::trace);
    });
}

}  // namespace

Result<LogOptions> default_options() {
    auto dir = context::app_log_dir();
    if (!dir) {
        return error(dir.error());
    }
    LogOptions options;
    options.log_dir = *dir;
    return options;
}

Status apply_size_rule(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code || size <= max_bytes) {
        return {};
    }
    if (!std::filesystem::remove(path, code) && code) {
        return error("could not remove log file " + debug_quoted(path.string()) + ": " +
                     code.message());
    }
    return {};
}

namespace {

std::mutex problem_mutex;
std::string problem;  // guarded by problem_mutex

void set_problem(std::string text) {
    std::lock_guard lock(problem_mutex);
    problem = std::move(text);
}

// The rotating log file at `options.log_dir`, or why it cannot be written.
Result<spdlog::sink_ptr> open_log_file(const LogOptions& options) {
    std::error_code code;
    std::filesystem::create_directories(options.log_dir, code);
    // Others lose their access; the owner's own bits (a folder the user made
    // read-only) stay as they are. A folder of another owner stays as it is.
    std::error_code not_ours;
    std::filesystem::permissions(
        options.log_dir, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
        std::filesystem::perm_options::remove, not_ours);
    if (code) {
        return error("could not create log directory " + debug_quoted(options.log_dir.string()) +
                     ": " + code.message());
    }
    const auto path = options.log_dir / std::string(kLogFileName);
    if (auto rule = apply_size_rule(path, options.max_file_bytes); !rule) {
        return error(rule.error());
    }
    try {
        // One previous file is kept: a venue's player runs for weeks.
        // The log is the user's alone, also a file an older run left 0644.
        spdlog::file_event_handlers private_file;
        private_file.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            ::fchmod(::fileno(file), 0600);
        };
        return spdlog::sink_ptr(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.string(), static_cast<std::size_t>(options.max_file_bytes), 1, false,
            private_file));
    } catch (const spdlog::spdlog_ex& failure) {
        return error("could not open log file " + debug_quoted(path.string()) + ": " +
                     failure.what());
    }
}

}  // namespace

std::string file_problem() {
    std::lock_guard lock(problem_mutex);
    return problem;
}

Status init(const LogOptions& options) {
    auto file = open_log_file(options);
    std::vector<spdlog::sink_ptr> outputs;
    if (!file) {
        // Without the file, standard error is where someone looks.
        outputs.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    } else if (options.to_stdout) {
        outputs.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    }
    if (file) {
        outputs.push_back(*file);
    }
    if (options.to_crash_report) {
        outputs.push_back(std::make_shared<CrashReportBridge>());
    }
    for (auto& output : outputs) {
        output->set_formatter(make_line_formatter());
    }
    const auto sinks = shared_sinks();
    sinks->flush();
    sinks->set_sinks(std::move(outputs));
    adopt_registered_loggers();
    set_problem(file ? std::string() : file.error());
    if (!file) {
        logger("logging")->error("Cannot write the log file, logging to standard error only: {}",
                                 file.error());
        return error(file.error());
    }
    return {};
}

void shutdown() {
    const auto sinks = shared_sinks();
    sinks->flush();
    sinks->set_sinks({});
}

}  // namespace velmora::logging
