#pragma once
// The program's per-user directories, named by its identifier under the
// freedesktop base directories.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace velmora::context {

inline constexpr std::string_view kIdentifier = "com.velmoraapp";

// $XDG_DATA_HOME/<id> (default ~/.local/share/<id>).
Result<std::filesystem::path> app_data_dir();
// Same folder as app_data_dir on Linux: there is no roaming/local split.
Result<std::filesystem::path> app_local_data_dir();
// $XDG_CACHE_HOME/<id> (default ~/.cache/<id>).
Result<std::filesystem::path> app_cache_dir();
// $XDG_STATE_HOME/<id>/logs (default ~/.local/state/<id>/logs).
Result<std::filesystem::path> app_log_dir();

}  // namespace velmora::context
