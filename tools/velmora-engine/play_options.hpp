#pragma once
// The arguments of velmora-engine play.

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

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

// A whole number or a decimal, the whole text and nothing else.
template <class T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// "2,3": 0-based output channels separated by commas.
Result<std::vector<std::uint16_t>> parse_channel_list(const std::string& text);

// A clear message for a bad argument.
Result<PlayOptions> parse_play_options(std::span<const std::string> args);

}  // namespace velmora::engine_tool
