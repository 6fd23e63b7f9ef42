#pragma once
// The shared part of a song's download: how much has arrived (as playing
// time), its status and its cancellation. Copies of a SongDownload share the
// same cells, each behind its own small lock, so a watchdog reads and cancels
// the download from any thread without taking the song's own lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "net/cancellation_token.hpp"
#include "net/progressive_download.hpp"

namespace velmora::song {

// Positions and durations: seconds plus nanoseconds.
using Duration = std::chrono::nanoseconds;

enum class SongDownloadStatus : std::uint8_t {
    NotStarted = 0,
    Downloading = 1,
    Downloaded = 2,
    Cancelled = 3,
};

// Whole milliseconds, cut and not rounded.
inline std::int64_t whole_ms(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// About five seconds of audio at the song's average byte rate; 128 KiB when
// no rate can be computed. The division comes first, so a length smaller
// than the duration in seconds gives 0.
std::uint64_t prefetch_bytes(std::optional<std::uint64_t> content_length, Duration duration);

// Playing time covered by `position` bytes of `content_length`; none when the
// length is unknown or 0.
std::optional<Duration> progress_for(std::uint64_t position,
                                     std::optional<std::uint64_t> content_length,
                                     Duration duration);

class SongDownload {
  public:
    explicit SongDownload(std::string song_id);

    const std::string& song_id() const { return cells_->song_id; }

    // The error texts exist for callers that expect them; a std::mutex is
    // never left unusable, so they do not occur.
    Result<Duration> progress() const;
    Result<SongDownloadStatus> status() const;
    // Bytes stored so far; advances even when the length is unknown.
    std::uint64_t downloaded_bytes() const;

    // With a token: cancels the download (blocked reads wake), logs and sets
    // the status to Cancelled. Without: logs and leaves the status alone.
    void cancel() const;

  private:
    friend class Song;

    using ProgressCell = Guarded<Duration>;
    using StatusCell = Guarded<SongDownloadStatus>;

    struct Cells {
        std::string song_id;
        std::shared_ptr<ProgressCell> progress = std::make_shared<ProgressCell>(Duration{0});
        std::shared_ptr<std::atomic<std::uint64_t>> bytes =
            std::make_shared<std::atomic<std::uint64_t>>(0);
        mutable std::mutex mutex;  // guards the two members below (swapped, not their content)
        std::shared_ptr<StatusCell> status =
            std::make_shared<StatusCell>(SongDownloadStatus::NotStarted);
        std::optional<net::CancellationToken> token;
    };

    // Puts a fresh Downloading cell in place of the status cell and returns
    // the progress callback that updates the new cells.
    net::ProgressCallback begin(Duration duration) const;
    void keep_token(net::CancellationToken token) const;
    std::shared_ptr<StatusCell> status_cell() const;

    std::shared_ptr<Cells> cells_;
};

}  // namespace velmora::song
