#pragma once
// One logger per module, all writing to the same outputs. Every module takes
// its logger here: logger("orchestrator") is "velmora_desktop_lib::orchestrator".

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace velmora::logging {

inline constexpr std::string_view kTargetPrefix = "velmora_desktop_lib::";
// The library's own target, for lines that belong to no module.
inline constexpr std::string_view kRootTarget = "velmora_desktop_lib";

// The logger of `module`, created on first use. The program's code names a
// logger by its bare module name ("song"), or kRootTarget; a full target is
// taken as it is.  The only maker of loggers: every one writes to the
// shared outputs, whether it is made before or after init(). Safe from any
// thread.
std::shared_ptr<spdlog::logger> logger(std::string_view module);

// The full target of a module: kTargetPrefix + module (unchanged when it
// already is a target or the root target).
std::string target_of(std::string_view module);

// The outputs every logger writes to (empty until init()).
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks();

}  // namespace velmora::logging
