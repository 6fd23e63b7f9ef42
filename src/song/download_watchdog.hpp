#pragma once
// The download watchdog: one watch per song download, checking every 500 ms
// (counted from the end of the previous check) whether the download still
// advances. A watch is a coroutine on a runtime's workers that sleeps on the
// program's clock between checks: watching a song adds no thread. The zone player and the download
// manager share the rule and react to its outcome in their own way.
//
// Rule, per check:
//   - status Cancelled                        -> ends: Cancelled
//   - progress (whole ms) >= duration (whole ms) -> ends: Completed
//     (a song without duration therefore ends at the first check)
//   - progress above 5 ms: an advance over the last reading resets the count,
//     an equal or smaller one adds 500 ms; it becomes the last reading
//   - progress of 5 ms or less (or unreadable): progress says nothing yet (no
//     Content-Length, nothing arrived), so the stored byte count decides in
//     the same way: new bytes reset the count, none add 500 ms
//   - a count above 4,999 ms (the tenth check without advance) -> Stalled
//
// Once the song plays (a zone's watch reports `starved_frames`), progress is
// measured on the audio played instead: a check that finds the zone played
// silence for want of audio since the last one adds 500 ms, any other resets
// the count. A trickle that never catches up is then a stall, and a download
// that stopped is one only after the audio it brought has been played.
//
// The watch never takes the song's lock: it reads the SongDownload cells.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio.hpp>

#include "runtime/clock.hpp"
#include "song/song_download.hpp"

namespace spdlog {
class logger;
}

namespace velmora::song {

enum class WatchOutcome { Stalled, Cancelled, Completed };

const char* to_string(WatchOutcome outcome);

struct WatchReading {
    Result<SongDownloadStatus> status = SongDownloadStatus::Downloading;
    Result<Duration> progress = Duration{0};
    std::uint64_t downloaded_bytes = 0;
    // Frames of silence the zone played because the download fell behind;
    // none until the song plays (and never for downloads nobody plays).
    std::optional<std::uint64_t> starved_frames;
};

WatchReading read_download(const SongDownload& download);

// The rule as a state machine, one check at a time.
class StallRule {
  public:
    static constexpr std::chrono::milliseconds kPeriod{500};
    static constexpr std::int32_t kStallAboveMs = 4999;
    static constexpr Duration kMinProgress = std::chrono::milliseconds(5);

    StallRule(std::string song_id, Duration duration, std::shared_ptr<spdlog::logger> log);

    // The outcome when this check ends the watch.
    std::optional<WatchOutcome> check(const WatchReading& reading);

    std::int32_t stalled_ms() const { return stalled_ms_; }
    Duration last_progress() const { return last_progress_; }

  private:
    void count(bool advanced);

    std::string song_id_;
    Duration duration_;
    std::shared_ptr<spdlog::logger> log_;
    Duration last_progress_{0};
    std::uint64_t last_bytes_ = 0;
    std::optional<std::uint64_t> last_starved_;
    std::int32_t stalled_ms_ = 0;
};

// Runs once, on the watch's worker, with the outcome that ended the watch.
// For Stalled the reaction is expected to cancel the download itself; it
// must not block.
using WatchReaction = std::function<void(WatchOutcome)>;
using WatchProbe = std::function<WatchReading()>;

struct WatchOptions {
    std::string song_id;
    Duration duration{0};
    // Module of the watch's own log lines (the owner's).
    std::string log_module = "song";
    // The wait between checks (clock.sleep_for); tests inject one they step.
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
    // Where the watch runs; none: the shared pool (runtime::blocking_pool).
    asio::any_io_executor executor;
};

// Checks until the rule ends the watch, runs the reaction and returns the
// outcome.
asio::awaitable<WatchOutcome> watch_download(WatchProbe probe, WatchOptions options,
                                             WatchReaction reaction);

// A watch started on its executor. Dropping the handle does not stop the
// watch (it ends by the rule); wait() lets an owner wait for the end.
class WatchHandle {
  public:
    void wait() const;
    bool wait_for(std::chrono::milliseconds timeout) const;
    std::optional<WatchOutcome> outcome() const;

    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        std::optional<WatchOutcome> outcome;
    };

  private:
    friend WatchHandle start_download_watch(WatchProbe, WatchOptions, WatchReaction);
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

WatchHandle start_download_watch(WatchProbe probe, WatchOptions options, WatchReaction reaction);

// The usual probe: the song's shared download cells.
inline WatchProbe probe_of(SongDownload download) {
    return [download = std::move(download)] { return read_download(download); };
}

}  // namespace velmora::song
