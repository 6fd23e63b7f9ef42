#pragma once
// The subcommands of velmora-engine, a development tool that drives the
// playback engine without a window. Each returns the process's exit code:
// 0 done, 1 failed, 2 bad arguments.

#include <span>
#include <string>

namespace velmora::engine_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// velmora-engine devices
int run_devices(std::span<const std::string> args);

// velmora-engine play --device ID --file PATH [--advanced --channels 2,3]
//                     [--volume V] [--seek-ms N] [--seconds S]
int run_play(std::span<const std::string> args);

// velmora-engine load (--url URL | --song-id ID --data-dir DIR) [--device ID]
//                     [--song-id ID] [--data-dir DIR] [--duration S] [--position-ms N]
//                     [--no-autoplay] [--advanced --channels 2,3] [--seconds S]
int run_load(std::span<const std::string> args);

}  // namespace velmora::engine_tool
