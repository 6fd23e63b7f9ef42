#include "song/download_watchdog.hpp"
#include "logging/logger.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "runtime/thread.hpp"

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
        last_starved_ = reading.starved_frames;
    } else if (reading.progress.ok() && *reading.progress > kMinProgress) {
        count(*reading.progress > last_progress_);
        last_progress_ = *reading.progress;
    } else {
        log_->debug("Download progress is less than 5 milliseconds, ignoring progress check");
        // Without playing-time progress, stored bytes still tell a download
        // that delivers from one that never will.
        count(reading.downloaded_bytes > last_bytes_);
    }
    last_bytes_ = std::max(last_bytes_, reading.downloaded_bytes);
    if (stalled_ms_ > kStallAboveMs) {
        return WatchOutcome::Stalled;
    }
    return std::nullopt;
}

void StallRule::count(bool advanced) {
    stalled_ms_ = advanced ? 0 : stalled_ms_ + static_cast<std::int32_t>(kPeriod.count());
}

WatchOutcome run_download_watch(const WatchProbe& probe, const WatchOptions& options,
                                const WatchReaction& reaction) {
    StallRule rule(options.song_id, options.duration, logging::logger(options.log_target));
    for (;;) {
        options.clock->sleep(StallRule::kPeriod);
        if (auto outcome = rule.check(probe())) {
            if (reaction) {
                reaction(*outcome);
            }
            return *outcome;
        }
    }
}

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
    // The watch ends by its rule; owners wait on the handle, not the thread.
    runtime::run_thread("download-watch", [state = handle.state_, probe = std::move(probe),
                                           options = std::move(options),
                                           reaction = std::move(reaction)] {
        WatchOutcome outcome = WatchOutcome::Stalled;
        try {
            outcome = run_download_watch(probe, options, reaction);
        } catch (const std::exception& e) {
            // Nothing escapes the watch's thread; its end is still reported.
            logging::logger(options.log_target)->error("Download watch failed: {}", e.what());
        }
        std::lock_guard lock(state->mutex);
        state->outcome = outcome;
        state->ended.notify_all();
    }).detach();
    return handle;
}

}  // namespace velmora::song
