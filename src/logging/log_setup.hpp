#pragma once
// Sets up the outputs of every logger: standard output, the log file and the
// crash-report bridge, all at level Debug.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace velmora::logging {

// A log file larger than this at start is deleted and begun anew; while the
// program runs, a file that would grow past it becomes the previous file
// (Velmora.1.log, replacing the one before) and the log begins anew.
inline constexpr std::uintmax_t kMaxLogFileBytes = 52'428'800;
inline constexpr std::string_view kLogFileName = "Velmora.log";

struct LogOptions {
    std::filesystem::path log_dir;
    bool to_stdout = true;
    bool to_crash_report = true;
    std::uintmax_t max_file_bytes = kMaxLogFileBytes;
};

// The per-user log directory ($XDG_STATE_HOME/com.velmoraapp/logs).
Result<LogOptions> default_options();

// Installs the outputs (replacing any installed before). A log file that
// cannot be written (its folder cannot be made or is read-only, the file is
// unreadable or a folder) never stops the program: the other outputs are
// installed all the same, the console one on standard error, an error line
// says why (reaching standard error and crash reports), and so does the
// returned error (file_problem() keeps it).
Status init(const LogOptions& options);

// Why the last init wrote no log file; empty when it writes one.
std::string file_problem();

// Flushes and removes every output; loggers stay usable and write nowhere.
void shutdown();

// Applies the start-up size rule to the file at `path`: deleted when larger
// than `max_bytes`.
Status apply_size_rule(const std::filesystem::path& path,
                       std::uintmax_t max_bytes = kMaxLogFileBytes);

}  // namespace velmora::logging
