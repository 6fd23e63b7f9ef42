/*
 * Turns command-line text into typed values and stops at the first bad argument with a message
 * that names it. The channel list parser serves the load subcommand as well as play. Option values
 * are checked one by one as they are read, while required options and combinations are checked
 * once all arguments have been seen.
 */
#include "play_options.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::engine_tool {

Result<std::vector<std::uint16_t>> parse_channel_list(const std::string& text) {
    std::vector<std::uint16_t> channels;
    std::size_t start = 0;
    // For "2,3" the start goes 0, 2, 4 and the loop ends past size 3. The <= matters for empty
    // text and for "2,": each leaves one last empty piece, which fails to parse and is not
    // silently dropped.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        // Signs, spaces and numbers above 65535 are refused; repeated channels are kept, in the
        // order given.
        const auto index = parse_number<std::uint16_t>(text.substr(start, comma - start));
        if (!index) {
            return error("--channels wants 0-based channel numbers separated by commas, got \"" +
                         text + "\"");
        }
        channels.push_back(*index);
        start = comma + 1;
    }
    return channels;
}

Result<PlayOptions> parse_play_options(std::span<const std::string> args) {
    PlayOptions options;
    bool channels_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--advanced") {
            options.advanced = true;
            continue;
        }
        // Checked before the value is looked for, so a misspelt last argument is called unknown
        // and not short of a value. It also means the final else below can only be --seconds.
        if (name != "--device" && name != "--file" && name != "--channels" && name != "--volume" &&
            name != "--seek-ms" && name != "--seconds") {
            return error("unknown argument \"" + name + "\"");
        }
        if (i + 1 == args.size()) {
            return error(name + " needs a value");
        }
        const std::string& value = args[++i];
        if (name == "--device") {
            options.device_id = value;
        } else if (name == "--file") {
            options.file = value;
        } else if (name == "--channels") {
            auto channels = parse_channel_list(value);
            if (!channels) {
                return error(channels.error());
            }
            options.channels = std::move(channels.value());
            channels_given = true;
        } else if (name == "--volume") {
            const auto volume = parse_number<float>(value);
            // The parser accepts "inf" and "nan" as numbers, so they have to be ruled out
            // separately.
            if (!volume || !std::isfinite(*volume)) {
                return error("--volume wants a finite number, got \"" + value + "\"");
            }
            options.volume = volume;
        } else if (name == "--seek-ms") {
            const auto ms = parse_number<std::uint64_t>(value);
            if (!ms) {
                return error("--seek-ms wants a whole number of milliseconds, got \"" + value +
                             "\"");
            }
            options.seek_ms = *ms;
        } else {
            const auto seconds = parse_number<double>(value);
            if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
                return error("--seconds wants a positive number, got \"" + value + "\"");
            }
            options.seconds = seconds;
        }
    }
    // An option given as empty text counts as missing.
    if (options.device_id.empty()) {
        return error("--device is required");
    }
    if (options.file.empty()) {
        return error("--file is required");
    }
    if (channels_given && !options.advanced) {
        return error("--channels goes with --advanced");
    }
    return options;
}

}  // namespace velmora::engine_tool
