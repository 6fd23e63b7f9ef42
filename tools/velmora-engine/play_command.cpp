// velmora-engine play: opens the device's stream and plays one file through a
// single-source sink with the zone player's stages, printing each TimeUpdate
// and SongEnded report as one JSON line.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>

#include "audio/decoded_source.hpp"
#include "audio/file_byte_reader.hpp"
#include "commands.hpp"
#include "device/device.hpp"
#include "multi_channel_player/player_event.hpp"
#include "output_device.hpp"
#include "play_options.hpp"
#include "single_source_sink/report_stages.hpp"
#include "single_source_sink/single_source_sink.hpp"

namespace velmora::engine_tool {

namespace {

namespace mcp = multi_channel_player;
using namespace std::chrono_literals;

// Reports leave the audio thread here; the main thread prints them.
class Reports {
  public:
    // The lock is released before the notify, so the woken printer does not run straight into a
    // mutex that is still held.
    void push(mcp::MultiChannelPlayerEvent event) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(event));
        }
        ready_.notify_one();
    }

    // Prints what arrives until the song ends (true) or the deadline passes.
    bool print_until(std::chrono::steady_clock::time_point deadline) {
        // Empties the queue, then sleeps until a push or the deadline. Events print in the order
        // they were pushed, and any queued behind SongEnded are left unprinted.
        std::unique_lock lock(mutex_);
        while (true) {
            // Drained before the first wait: a push made before anyone was waiting has already
            // spent its notify.
            while (!queue_.empty()) {
                const auto event = std::move(queue_.front());
                queue_.pop_front();
                std::cout << mcp::to_json(event).dump() << std::endl;
                if (event.event_type == mcp::MultiChannelPlayerEventType::SongEnded) {
                    return true;
                }
            }
            // A timeout ends the wait only if nothing is queued, so an event that lands right at
            // the deadline is still printed. A spurious wake-up just goes round the loop again.
            if (ready_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) {
                return false;
            }
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<mcp::MultiChannelPlayerEvent> queue_;
};

// What the reports of one run have in common. The request id is taken from the wall clock once,
// when the struct is built, so it is the same in each report.
struct SongFacts {
    mcp::SharedText player_id = mcp::make_shared_text("velmora-engine");
    mcp::SharedText device_id;
    mcp::SharedText song_id;
    std::uint64_t play_request_id = mcp::wall_clock_ms();
    // Stays 0 when the decoder cannot tell the length.
    std::uint64_t duration_ms = 0;
};

// Leaves the position fields at their defaults; the TimeUpdate callback fills them in afterwards.
mcp::MultiChannelPlayerEvent report(const SongFacts& facts, mcp::MultiChannelPlayerEventType type) {
    mcp::MultiChannelPlayerEvent event;
    event.player_id = facts.player_id;
    event.device_id = facts.device_id;
    event.song_id = facts.song_id;
    event.play_request_id = facts.play_request_id;
    event.event_type = type;
    event.song_duration = facts.duration_ms;
    return event;
}

// Advanced Mode's channel table: 1.0 on the chosen output channels, 0.0
// elsewhere; channels the device does not have are ignored.
std::vector<float> channel_volumes(const PlayOptions& options, std::uint16_t device_channels) {
    // For channels 2,3 a four-channel device gets {0, 0, 1, 1}. A two-channel device has neither,
    // so both are reported and the table stays {0, 0}.
    std::vector<float> volumes(device_channels, 0.0F);
    for (const auto channel : options.channels) {
        if (channel < device_channels) {
            volumes[channel] = 1.0F;
        } else {
            std::cerr << "velmora-engine: the device has no channel " << channel << "; ignored\n";
        }
    }
    return volumes;
}

// Besides the source it returns, this writes the song's length into facts.
Result<std::unique_ptr<audio::Source>> open_song(const PlayOptions& options, SongFacts& facts) {
    auto reader = audio::FileByteReader::open(options.file);
    if (!reader) {
        return error(reader.error());
    }
    auto decoder = audio::open_decoder(std::move(reader.value()));
    if (!decoder) {
        return error(decoder.error());
    }
    // Read before the decoder is moved into the source below. The rate check avoids a division by
    // zero, and multiplying first keeps short files from rounding to nothing: 1000 frames at 44100
    // Hz give 22 ms, where dividing first would give 0.
    if (const auto frames = (*decoder)->total_frames(); frames && (*decoder)->sample_rate() > 0) {
        facts.duration_ms = *frames * 1000 / (*decoder)->sample_rate();
    }
    auto source = std::make_unique<audio::DecodedSource>(std::move(decoder.value()));
    // Start with some audio decoded, so playback does not open on silence.
    source->wait_buffered(source->sample_rate() / 10, 2s);
    return std::unique_ptr<audio::Source>(std::move(source));
}

}  // namespace

// Builds a chain from the file to the device: decoder, channel table in Advanced Mode, progress
// tracking, then the sink on the mixer. Playback is let go once volume and seek are settled, and
// this thread then just prints reports.
int run_play(std::span<const std::string> args) {
    auto parsed = parse_play_options(args);
    if (!parsed) {
        std::cerr << "velmora-engine play: " << parsed.error() << "\n";
        return kExitUsage;
    }
    const PlayOptions& options = *parsed;

    auto output = open_output("play", options.device_id);
    if (!output) {
        return output.error();
    }
    const device::Device& found = output->device;
    const std::shared_ptr<audio::Mixer>& mixer = output->mixer;

    SongFacts facts;
    facts.device_id = mcp::make_shared_text(found.id);
    // Drops the directory and the last extension: "music/tune.live.flac" becomes "tune.live".
    facts.song_id = mcp::make_shared_text(std::filesystem::path(options.file).stem().string());
    // Fills in the duration before the callbacks exist. From then on facts is only read, so they
    // can use it without a lock.
    auto song = open_song(options, facts);
    if (!song) {
        std::cerr << "velmora-engine: " << song.error() << "\n";
        return kExitFailed;
    }
    std::unique_ptr<audio::Source> source = std::move(song.value());
    if (options.advanced) {
        // The table never changes here; the refresh re-applies it.
        source = single_source_sink::create_channel_volume_source(
            std::move(source), channel_volumes(options, found.channels), nullptr);
    }
    Reports reports;
    // Wrapped around the channel stage, so tracking is the outermost layer, the one the sink pulls
    // from. Both callbacks keep references to reports and facts, which must outlive their last
    // call.
    source = single_source_sink::create_milestone_tracked_source(
        std::move(source),
        [&reports, &facts](std::chrono::nanoseconds position) {
            auto event = report(facts, mcp::MultiChannelPlayerEventType::TimeUpdate);
            event.position_ms = mcp::to_millis(position);
            // Taken when the position is reported, not when the line is printed, so time spent in
            // the queue does not skew it.
            event.position_measured_at = mcp::wall_clock_ms();
            reports.push(std::move(event));
        },
        [&reports, &facts] {
            reports.push(report(facts, mcp::MultiChannelPlayerEventType::SongEnded));
        });

    // Declared after reports and facts, so it is destroyed before them.
    single_source_sink::SingleSourceSink sink(mixer);
    if (auto played = sink.play_new(std::move(source)); !played) {
        std::cerr << "velmora-engine play: " << played.error() << "\n";
        return kExitFailed;
    }
    if (options.volume) {
        // A refused volume came from the command line, hence the usage code; a failed seek below
        // counts as a plain failure.
        if (auto set = sink.controls()->set_volume(*options.volume); !set) {
            std::cerr << "velmora-engine play: " << set.error() << "\n";
            return kExitUsage;
        }
    }
    // Zero, given or by default, means starting at the beginning with no seek call.
    if (options.seek_ms > 0) {
        const auto seeked = sink.try_seek(std::chrono::milliseconds(options.seek_ms));
        if (!seeked) {
            std::cerr << "velmora-engine: Error seeking: " << audio::to_debug_string(seeked.error())
                      << "\n";
            return kExitFailed;
        }
    }
    // Comes last, so the volume and the start position are already set when the pause is lifted.
    sink.controls()->set_paused(false);

    const auto deadline = options.seconds
                              ? std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(*options.seconds))
                              : std::chrono::steady_clock::time_point::max();
    // Reaching the deadline skips the extra wait; the exit code is 0 either way.
    if (reports.print_until(deadline)) {
        std::this_thread::sleep_for(100ms);  // let the device play out its buffer
    }
    return kExitOk;
}

}  // namespace velmora::engine_tool
