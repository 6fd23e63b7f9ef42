// velmora-engine load: drives one zone player as the orchestrator does (a
// load, then its reports) and prints every event of the zone as one JSON line.
//
//   velmora-engine load --url URL [--song-id ID] [--data-dir DIR] ...
//   velmora-engine load --song-id ID --data-dir DIR ...
//
// Ends at SongEnded, at a LoadFailed, or after --seconds.

#include <asio.hpp>
#include <chrono>
#include <iostream>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "commands.hpp"
#include "device/device.hpp"
#include "http/url.hpp"
#include "logging/line_format.hpp"
#include "logging/logger.hpp"
#include "multi_channel_player/multi_channel_player.hpp"
#include "output_device.hpp"
#include "play_options.hpp"
#include "runtime/channel.hpp"

namespace velmora::engine_tool {

namespace {

namespace mcp = multi_channel_player;
using namespace std::chrono_literals;

// An empty optional means the option was not given: no duration is passed to the player, and
// without seconds the run has no time limit.
struct LoadOptions {
    std::string device_id = "default-velmora-output-device";
    std::optional<std::string> url;
    std::optional<std::string> song_id;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::uint64_t> duration_seconds;
    std::uint64_t position_ms = 0;
    bool autoplay = true;
    bool advanced = false;
    std::vector<std::uint16_t> channels;
    std::optional<double> seconds;
};

// A switch uses one argument and any other name uses two, so a repeated option overwrites the
// earlier value. Rules that span several options wait until the loop is over, which lets them come
// in any order.
Result<LoadOptions> parse_load_options(std::span<const std::string> args) {
    LoadOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--advanced") {
            options.advanced = true;
            continue;
        }
        if (name == "--no-autoplay") {
            options.autoplay = false;
            continue;
        }
        // Guards the read of the next argument, which would otherwise run past the end of the
        // span.
        if (i + 1 == args.size()) {
            return error(name + " needs a value");
        }
        const std::string& value = args[++i];
        if (name == "--device") {
            options.device_id = value;
        } else if (name == "--url") {
            options.url = value;
        } else if (name == "--song-id") {
            options.song_id = value;
        } else if (name == "--data-dir") {
            options.data_dir = value;
        } else if (name == "--channels") {
            auto channels = parse_channel_list(value);
            if (!channels) {
                return error(channels.error());
            }
            options.channels = std::move(*channels);
        } else if (name == "--duration" || name == "--position-ms") {
            // The unsigned parse must use up the whole text, so "-5", "1.5" and "10s" are all
            // refused.
            const auto number = parse_number<std::uint64_t>(value);
            if (!number) {
                return error(name + " wants a whole number, got \"" + value + "\"");
            }
            if (name == "--duration") {
                options.duration_seconds = *number;
            } else {
                options.position_ms = *number;
            }
        } else if (name == "--seconds") {
            const auto number = parse_number<double>(value);
            if (!number || *number <= 0) {
                return error("--seconds wants a positive number, got \"" + value + "\"");
            }
            options.seconds = *number;
        } else {
            return error("unknown argument \"" + name + "\"");
        }
    }
    // A URL is enough by itself; a song id without one needs the data directory too.
    if (!options.url && !(options.song_id && options.data_dir)) {
        return error("give --url URL, or --song-id ID with --data-dir DIR");
    }
    if (options.advanced && options.channels.empty()) {
        return error("--advanced needs --channels");
    }
    return options;
}

// Log lines go to standard error: standard output carries only the events.
void log_to_stderr() {
    auto output = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    output->set_formatter(logging::make_line_formatter());
    logging::shared_sinks()->add_sink(std::move(output));
}

}  // namespace

// The load runs on a small thread pool while this thread prints events until one of them ends the
// run or time is up. After that it collects the load's own result, stops the player and prints
// what is still queued, in that order.
int run_load(std::span<const std::string> args) {
    auto parsed = parse_load_options(args);
    if (!parsed) {
        std::cerr << "velmora-engine load: " << parsed.error() << "\n";
        return kExitUsage;
    }
    const LoadOptions& options = *parsed;
    // Comes before the device is opened, so that log lines from that step reach standard error
    // too.
    log_to_stderr();

    auto output = open_output("load", options.device_id);
    if (!output) {
        // The reason is already printed; the error value is the exit code itself.
        return output.error();
    }
    const device::Device& found = output->device;
    const std::shared_ptr<audio::Mixer>& mixer = output->mixer;

    // Unbounded, so a slow reader of standard output does not make the player wait to send its
    // reports.
    auto [event_tx, event_rx] = runtime::make_unbounded_channel<mcp::MultiChannelPlayerEvent>();
    mcp::MultiChannelPlayer player("velmora-engine", found.id, options.advanced, options.data_dir,
                                   std::make_shared<net::HttpClient>());
    // The sender is in place before the load starts, so the load's first events have somewhere to
    // go.
    player.set_event_tx(event_tx);
    player.init(mixer, found.channels, options.channels);

    // Declared after the player and so destroyed before it: the pool's destructor stops and joins
    // its threads while the player they work on still exists.
    asio::thread_pool pool(2);
    // Without an id, the last segment of the URL's path names the song.
    std::string song_id = options.song_id.value_or("");
    // An id given as empty text counts as missing here. For a path "a/b/tune.flac" the last slash
    // is at 3, so the id is "tune.flac". With no slash, npos + 1 wraps to 0 and the whole text is
    // the id.
    if (song_id.empty() && options.url) {
        const std::string path = http::redact_url(*options.url);
        song_id = path.substr(path.rfind('/') + 1);
    }
    std::optional<mcp::Duration> duration;
    if (options.duration_seconds) {
        duration = std::chrono::seconds(*options.duration_seconds);
    }
    auto loading = asio::co_spawn(
        pool,
        player.load_song(song_id, options.url, duration, options.position_ms, options.autoplay),
        asio::use_future);

    // The cast turns fractional seconds into whole clock ticks, since a time point counted in
    // doubles does not convert to the clock's own type. Without --seconds the deadline is the
    // largest time point, which the loop does not reach.
    const auto deadline = options.seconds
                              ? std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(*options.seconds))
                              : std::chrono::steady_clock::time_point::max();
    int exit_code = kExitOk;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop look at the deadline even when no event comes. With
        // --seconds 0.25 and a silent player, the waits end near 100, 200 and 300 ms, and the loop
        // stops after the third.
        auto event = event_rx.blocking_receive_for(100ms);
        if (!event) {
            continue;
        }
        std::cout << mcp::to_json(*event).dump() << std::endl;
        // Both events end the loop, but only LoadFailed changes the exit code; reaching the
        // deadline leaves it at 0.
        done = event->event_type == mcp::MultiChannelPlayerEventType::SongEnded ||
               event->event_type == mcp::MultiChannelPlayerEventType::LoadFailed;
        if (event->event_type == mcp::MultiChannelPlayerEventType::LoadFailed) {
            exit_code = kExitFailed;
        }
    }
    // Waits for the load coroutine to finish, so the stop below does not run alongside it. A load
    // that returns an error makes the exit code 1 even if no LoadFailed event was seen, and an
    // exception thrown in it is rethrown here for main to catch.
    if (auto loaded = loading.get(); !loaded) {
        std::cerr << "velmora-engine: Failed to load song: " << loaded.error() << "\n";
        exit_code = kExitFailed;
    }
    asio::co_spawn(pool, player.stop(), asio::use_future).get();
    // Prints events that came in after the loop ended, such as those sent while stopping. They no
    // longer affect the exit code.
    while (auto event = event_rx.try_receive()) {
        std::cout << mcp::to_json(*event).dump() << std::endl;
    }
    return exit_code;
}

}  // namespace velmora::engine_tool
