#pragma once
// The arguments of velmora-engine play.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace velmora::engine_tool {

struct PlayOptions {
    std::string device_id;
    std::string file;
    bool advanced = false;
    std::vector<std::uint16_t> channels;  // 0-based output channels (Advanced Mode)
    std::optional<float> volume;
    std::uint64_t seek_ms = 0;
    std::optional<double> seconds;
};

// A clear message for a bad argument.
Result<PlayOptions> parse_play_options(std::span<const std::string> args);

}  // namespace velmora::engine_tool
