/*
 * Tracks a download through cells held by shared_ptr, so the progress callback can go on writing
 * after the SongDownload that made it is gone. begin() installs a new status cell and returns that
 * callback; keep_token() later supplies what cancel() needs. The mutex covers the status pointer
 * and the token, while the values inside the cells are reached without it.
 */
#include "song/song_download.hpp"
#include "logging/logger.hpp"

namespace velmora::song {
namespace {

double seconds_of(Duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::uint64_t prefetch_bytes(std::optional<std::uint64_t> content_length, Duration duration) {
    constexpr std::uint64_t kDefault = 131072;
    const auto whole_seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    // Durations under one second count as 0 here, which also keeps the division below from
    // dividing by zero.
    if (!content_length || whole_seconds == 0) {
        return kDefault;
    }
    // For 4,000,000 bytes and 200 s: 20,000 bytes per second, so 100,000 bytes.
    return (*content_length / whole_seconds) * 5;
}

std::optional<Duration> progress_for(std::uint64_t position,
                                     std::optional<std::uint64_t> content_length,
                                     Duration duration) {
    if (!content_length || *content_length == 0) {
        return std::nullopt;
    }
    // For 1,000,000 of 4,000,000 bytes and a 200 s song the fraction is 0.25, giving 50 s. This
    // assumes an even byte rate.
    const double fraction = static_cast<double>(position) / static_cast<double>(*content_length);
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(seconds_of(duration) * fraction));
}

SongDownload::SongDownload(std::string song_id) : cells_(std::make_shared<Cells>()) {
    cells_->song_id = std::move(song_id);
}

Result<Duration> SongDownload::progress() const {
    return cells_->progress->get();
}

Result<SongDownloadStatus> SongDownload::status() const {
    return status_cell()->get();
}

std::uint64_t SongDownload::downloaded_bytes() const {
    return cells_->bytes->load();
}

std::shared_ptr<SongDownload::StatusCell> SongDownload::status_cell() const {
    std::lock_guard lock(cells_->mutex);
    return cells_->status;
}

void SongDownload::cancel() const {
    std::optional<net::CancellationToken> token;
    std::shared_ptr<StatusCell> status;
    {
        // Token and status cell are copied under one lock and used after it is released, so the
        // cancellation itself never runs with the mutex held.
        std::lock_guard lock(cells_->mutex);
        token = cells_->token;
        status = cells_->status;
    }
    if (!token) {
        logging::logger("song")->debug("No download to cancel for track {}", cells_->song_id);
        return;
    }
    token->cancel();
    logging::logger("song")->debug("Cancelled download of track {}", cells_->song_id);
    status->set(SongDownloadStatus::Cancelled);
}

net::ProgressCallback SongDownload::begin(Duration duration) const {
    // Each download gets its own status cell. A late callback of an earlier one still writes to
    // its old cell and cannot change the status of the new one; the progress and byte cells are
    // shared by both.
    auto status = std::make_shared<StatusCell>(SongDownloadStatus::Downloading);
    {
        std::lock_guard lock(cells_->mutex);
        cells_->status = status;
    }
    return [id = cells_->song_id, duration, progress = cells_->progress, status,
            bytes = cells_->bytes](const net::StreamInfo& info, const net::DownloadState& state) {
        bytes->store(state.position);
        // Completion sets the full duration directly, so progress reaches the end even when the
        // length was never announced.
        if (state.complete) {
            progress->set(duration);
            status->set(SongDownloadStatus::Downloaded);
            logging::logger("song")->debug("Completed download of track {}", id);
            return;
        }
        const auto covered = progress_for(state.position, info.content_length, duration);
        // With no usable length the byte count above has still moved on, but the playing time
        // stays as it was. Past this check content_length holds a non-zero value.
        if (!covered) {
            return;
        }
        progress->set(*covered);
        const double percent =
            static_cast<double>(state.position) / static_cast<double>(*info.content_length) * 100.0;
        logging::logger("song")->trace("Download progress of track {}: {:.2f}%", id, percent);
    };
}

void SongDownload::keep_token(net::CancellationToken token) const {
    std::lock_guard lock(cells_->mutex);
    cells_->token = std::move(token);
}

}  // namespace velmora::song
