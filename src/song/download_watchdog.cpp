/*
 * Decides when a download has finished, been cancelled or stopped advancing, and tells whoever
 * waits. `start_download_watch` spawns a coroutine that sleeps, probes and feeds each reading to a
 * `StallRule` until it gives an outcome. The reaction runs next, and only then is the outcome
 * stored in the state shared with the handle, under its mutex.
 */
#include "song/download_watchdog.hpp"

#include <spdlog/spdlog.h>

#include "logging/logger.hpp"
#include "runtime/blocking.hpp"
#include "runtime/task.hpp"

namespace velmora::song {
const char* to_string(WatchOutcome outcome) {
    switch (outcome) {
        case WatchOutcome::Stalled:
            return "stalled";
        case WatchOutcome::Cancelled:
            return "cancelled";
        case WatchOutcome::Completed:
            return "completed";
    }
    return "unknown";
}

WatchReading read_download(const SongDownload& download) {
    return {download.status(), download.progress(), download.downloaded_bytes(), std::nullopt};
}

StallRule::StallRule(std::string song_id, Duration duration, std::shared_ptr<spdlog::logger> log)
    : song_id_(std::move(song_id)), duration_(duration), log_(std::move(log)) {}

// Cancellation is tested first, so a download both cancelled and complete ends as Cancelled. Both
// tests come before the stall count and so win over a stall in the same check.
std::optional<WatchOutcome> StallRule::check(const WatchReading& reading) {
    if (reading.status.ok() && *reading.status == SongDownloadStatus::Cancelled) {
        log_->debug("Download cancelled for song {}", song_id_);
        return WatchOutcome::Cancelled;
    }
    if (reading.progress.ok() && whole_ms(*reading.progress) >= whole_ms(duration_)) {
        log_->debug("Download completed for song {}", song_id_);
        return WatchOutcome::Completed;
    }
    if (reading.starved_frames) {
        // Playing: only running dry counts, whatever the bytes do.
        count(*reading.starved_frames <= last_starved_.value_or(0));
        // With totals of 0, 480 and 480 over three checks, the second adds to the stall count and
        // the third resets it, as no new silence was played.
        last_starved_ = reading.starved_frames;
    } else if (reading.progress.ok() && *reading.progress > kMinProgress) {
        count(*reading.progress > last_progress_);
        // Stored even when progress fell: after 8 s then 3 s, the drop counts as no advance, but
        // 3.5 s at the next check does.
        last_progress_ = *reading.progress;
    } else {
        log_->debug("Download progress is less than 5 milliseconds, ignoring progress check");
        // Without playing-time progress, stored bytes still tell a download
        // that delivers from one that never will.
        count(reading.downloaded_bytes > last_bytes_);
    }
    // Updated in every branch and never lowered, so if the rule falls back to bytes later, only
    // bytes beyond the highest total seen count as an advance.
    last_bytes_ = std::max(last_bytes_, reading.downloaded_bytes);
    if (stalled_ms_ > kStallAboveMs) {
        return WatchOutcome::Stalled;
    }
    return std::nullopt;
}

void StallRule::count(bool advanced) {
    stalled_ms_ = advanced ? 0 : stalled_ms_ + static_cast<std::int32_t>(kPeriod.count());
}

asio::awaitable<WatchOutcome> watch_download(WatchProbe probe, WatchOptions options,
                                             WatchReaction reaction) {
    StallRule rule(options.song_id, options.duration, logging::logger(options.log_module));
    for (;;) {
        // Sleeping comes first, so even a download that is already complete is reported one period
        // after the start.
        co_await options.clock->sleep_for(StallRule::kPeriod);
        if (auto outcome = rule.check(probe())) {
            if (reaction) {
                reaction(*outcome);
            }
            co_return *outcome;
        }
    }
}

namespace {

// The watch and the report of its end; nothing escapes it.
asio::awaitable<void> run_watch(std::shared_ptr<WatchHandle::State> state, WatchProbe probe,
                                WatchOptions options, WatchReaction reaction) {
    // Copied because `options` is moved into the watch before the handler below needs the name.
    const std::string module = options.log_module;
    // This value stands if the probe or the reaction throws: the error is logged and waiters get
    // Stalled instead of blocking for ever.
    WatchOutcome outcome = WatchOutcome::Stalled;
    try {
        outcome =
            co_await watch_download(std::move(probe), std::move(options), std::move(reaction));
    } catch (const std::exception& e) {
        logging::logger(module)->error("Download watch failed: {}", e.what());
    }
    std::lock_guard lock(state->mutex);
    state->outcome = outcome;
    state->ended.notify_all();
}

}  // namespace

// Returns at once if the watch has already ended. Calling it from the reaction would block for
// ever, since the outcome is stored only after the reaction returns.
void WatchHandle::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->outcome.has_value(); });
}

bool WatchHandle::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); });
}

std::optional<WatchOutcome> WatchHandle::outcome() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome;
}

WatchHandle start_download_watch(WatchProbe probe, WatchOptions options, WatchReaction reaction) {
    WatchHandle handle;
    // Taken out before `options` is moved into the coroutine. The coroutine shares ownership of
    // the handle's state, so it can store its outcome after the handle is gone.
    auto executor = options.executor ? options.executor : runtime::blocking_pool().executor();
    // The watch ends by its rule; owners wait on the handle.
    runtime::spawn_detached(
        executor,
        run_watch(handle.state_, std::move(probe), std::move(options), std::move(reaction)),
        "download watch");
    return handle;
}

}  // namespace velmora::song
