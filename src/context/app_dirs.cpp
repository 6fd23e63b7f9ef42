/*
 * Works out per-user directory paths from the environment on each call, without creating the
 * folders. base_dir picks the base, with_identifier appends the program's identifier, and a
 * failure in the first passes through the second to the caller.
 */
#include "context/app_dirs.hpp"

#include <cstdlib>
#include <string>

namespace velmora::context {
namespace {

// A base directory from its XDG variable (absolute paths only, as the
// freedesktop rules say), else HOME joined with the fallback.
Result<std::filesystem::path> base_dir(const char* variable, const char* home_fallback) {
    // An empty or relative value counts as unset. With XDG_CACHE_HOME unset and HOME=/home/u, the
    // cache directory becomes /home/u/.cache/com.velmoraapp.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return error(std::string("could not resolve ") + variable + ": HOME is not set");
    }
    return std::filesystem::path(home) / home_fallback;
}

// Takes the Result itself so that calls can be nested without checking in between.
Result<std::filesystem::path> with_identifier(Result<std::filesystem::path> base) {
    if (!base) {
        return base;
    }
    return *base / std::string(kIdentifier);
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
    return with_identifier(base_dir("XDG_DATA_HOME", ".local/share"));
}

Result<std::filesystem::path> app_local_data_dir() {
    return app_data_dir();
}

Result<std::filesystem::path> app_cache_dir() {
    return with_identifier(base_dir("XDG_CACHE_HOME", ".cache"));
}

Result<std::filesystem::path> app_log_dir() {
    auto state = with_identifier(base_dir("XDG_STATE_HOME", ".local/state"));
    if (!state) {
        return state;
    }
    return *state / "logs";
}

}  // namespace velmora::context
