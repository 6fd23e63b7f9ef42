/*
 * Downloads a playlist's songs one after another and settles the playlist's catalogue status at
 * the end. PlaylistTask::run() takes the songs through download_song(), waits for the watches, and
 * only then reads the failure flag that the loop, the catalogue writes and the watch reactions
 * share. PlaylistStop is the link to another thread: stop() marks the stop and cancels the
 * published download, while the task asks stopped() before it fetches a song or records a result.
 */
#include "download_manager/playlist_download.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "download_manager/error_text.hpp"
#include "download_manager/storage.hpp"
#include "fileio/temp_file.hpp"
#include "logging/debug_text.hpp"
#include "logging/logger.hpp"
#include "song/song.hpp"

namespace velmora::download_manager {
namespace {

using FailedFlag = std::shared_ptr<std::atomic<bool>>;

// One buffer of this size serves all reads of a song, so memory use does not grow with the song's
// length.
constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

// DiskFull is kept apart from No because it makes run() skip the remaining songs and take back the
// stored ones.
enum class Stored { Yes, No, DiskFull };

// A used-up quota and the file size limit count as a full disk too: the next song would hit them
// just the same.
bool is_disk_full(int code) {
    return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

// Reads the whole stream into the file at `path`. Logs its own failures.
Stored store_stream(net::StreamReader& reader, const std::filesystem::path& path) {
    // Under a temporary name next to its final one until it is complete.
    auto file = fileio::TempFile::create(path.parent_path(), kPartialPrefix);
    if (!file) {
        logging::logger(kLogModule)
            ->error("Failed to create file: {}", detailed_errno(file.error().code));
        return is_disk_full(file.error().code) ? Stored::DiskFull : Stored::No;
    }
    std::vector<char> chunk(kChunkSize);
    for (;;) {
        // A successful read may return fewer bytes than asked for; zero means the stream has
        // ended.
        const auto got = reader.read(chunk.data(), chunk.size());
        if (!got) {
            logging::logger(kLogModule)
                ->error("Could not read stream data: {}", detailed(got.error()));
            logging::logger(kLogModule)->error("Failed to read stream data");
            // A failed read can also be due to full storage, which only the reader knows; it has
            // to reach run() as DiskFull.
            return reader.storage_full() ? Stored::DiskFull : Stored::No;
        }
        if (*got == 0) {
            break;
        }
        // Returning early here destroys `file` uncommitted, which removes the partial data.
        if (auto written = file->write({chunk.data(), *got}); !written) {
            logging::logger(kLogModule)
                ->error("Failed to write audio data into file: {}",
                        detailed_errno(written.error().code));
            return is_disk_full(written.error().code) ? Stored::DiskFull : Stored::No;
        }
    }
    // Songs are private like every file of the program; a song lost to a
    // power cut is downloaded again, so the folder is not flushed for each.
    if (auto committed = file->commit(path, 0600, false); !committed) {
        logging::logger(kLogModule)
            ->error("Failed to write audio data into file: {}",
                    detailed_errno(committed.error().code));
        return is_disk_full(committed.error().code) ? Stored::DiskFull : Stored::No;
    }
    return Stored::Yes;
}

// The reaction holds its own copy of the download handle and a share of the flag, so it does not
// depend on the task's members. Every outcome but Completed fails the playlist; only a stall also
// cancels.
song::WatchReaction watch_reaction(song::SongDownload download, FailedFlag failed) {
    return [download = std::move(download),
            failed = std::move(failed)](song::WatchOutcome outcome) {
        if (outcome == song::WatchOutcome::Completed) {
            return;
        }
        if (outcome == song::WatchOutcome::Stalled) {
            logging::logger(kLogModule)->info("Download stalled for over 5 seconds. Cancelling");
            // store_stream() checks no flag between reads, so ending a stalled song rests on this
            // cancel.
            download.cancel();
        }
        failed->store(true, std::memory_order_relaxed);
    };
}

// Serves a single run(): failed_ and disk_full_ are never reset.
class PlaylistTask {
  public:
    explicit PlaylistTask(PlaylistDownload download) : download_(std::move(download)) {}

    // With three songs and the disk full during the second, the third is not fetched, the first is
    // removed again unless another playlist lists it, and the playlist is given the
    // kNotEnoughSpace failure. An ordinary failure of the second song would still let the third be
    // tried and would keep both the first and the third.
    bool run() {
        for (const auto& song : download_.songs) {
            // Out of space, the next songs would only fill it up again.
            if (stopped() || disk_full_ || !download_song(song)) {
                failed_->store(true, std::memory_order_relaxed);
            }
        }
        // A watch can report a stall after the loop has moved on, so the outcome is not final
        // until all of them have ended.
        for (const auto& watch : watches_) {
            watch.wait();
        }
        // Must come before the catalogue changes below, because a stopped download may write
        // nothing more.
        if (stopped()) {
            logging::logger(kLogModule)
                ->info("Download of playlist {} stopped", download_.playlist_id);
            return false;
        }
        // The waits order every watch's store before this read.
        bool failed = failed_->load(std::memory_order_relaxed);
        // Marking the playlist can itself fail; that turns the run into a failure, and the entry
        // is then removed below.
        if (!failed) {
            failed =
                !saved(download_.catalogue->add_downloaded_playlist_to_store(download_.playlist_id),
                       "mark playlist " + download_.playlist_id + " downloaded");
        }
        if (failed && disk_full_) {
            logging::logger(kLogModule)->error("Download Failed: {}", kNotEnoughSpace);
            remove_stored_songs();
            (void)saved(
                download_.catalogue->set_playlist_failure(download_.playlist_id, kNotEnoughSpace),
                "record the failure of playlist " + download_.playlist_id);
        } else if (failed) {
            logging::logger(kLogModule)->error("Download Failed");
            (void)saved(
                download_.catalogue->delete_downloaded_playlist_from_store(download_.playlist_id),
                "remove the status of playlist " + download_.playlist_id);
        }
        return !failed;
    }

  private:
    // Returns true when the song's file is in place, even if recording it failed; record() reports
    // that through failed_ instead.
    bool download_song(const params::SongData& data) {
        std::optional<song::Duration> duration;
        if (data.duration) {
            duration = std::chrono::seconds(*data.duration);
        }
        auto song = song::Song::create(data.id, data.signed_url, download_.local_dir, duration,
                                       download_.http_client);
        // A song already on disk needs no request and no watch, so repeating a playlist fetches
        // only what is missing.
        if (song.is_available_locally()) {
            record(data.id);
            return true;
        }
        // A song that has nowhere to go (no local data directory, or an id
        // that cannot be a file name) is not fetched at all.
        const auto path = song.local_file_path();
        if (!path) {
            logging::logger(kLogModule)->error("Could not build song path");
            return false;
        }
        auto reader = song.start_url_reader();
        if (!reader) {
            logging::logger(kLogModule)
                ->error("Failed to start URL reader: {}", detailed(reader.error()));
            return false;
        }
        // Started only once the reader exists, so the early returns above leave no watch behind.
        // The handle is kept for run() to wait on, which lets the next song begin without waiting
        // here.
        watches_.push_back(
            song::start_download_watch(song::probe_of(song.download()),
                                       {data.id, song.duration(), kLogModule, download_.clock, {}},
                                       watch_reaction(song.download(), failed_)));

        // Published before stopped() is asked: an earlier stop is noticed here, and a later one
        // finds the download and cancels it. In the reverse order a stop between the two steps
        // would miss this song.
        download_.stop->set_current(song.download());
        const bool stored = !stopped() && store_file(**reader, *path) == Stored::Yes;
        download_.stop->set_current(std::nullopt);
        reader->reset();
        if (!stored) {
            // Ends the watch at its next check instead of letting it count
            // a stall on a download that is over.
            song.cancel_download();
            return false;
        }
        // Comes after the rename, so the catalogue does not list a song whose file is still
        // incomplete.
        record(data.id);
        return true;
    }

    // The folder has to exist first, since the temporary file is created in it. A full disk is
    // remembered in disk_full_ for the rest of the run.
    Stored store_file(net::StreamReader& reader, const std::filesystem::path& path) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            logging::logger(kLogModule)
                ->error("Failed to create directory {}: {}",
                        logging::debug_quoted(path.parent_path().string()), detailed(ec));
            return Stored::No;
        }
        const auto stored = store_stream(reader, path);
        if (stored == Stored::DiskFull) {
            disk_full_ = true;
        }
        return stored;
    }

    // Out of space, the songs this playlist stored are worth nothing: each
    // one no other playlist lists goes, so the disk is not left full.
    void remove_stored_songs() {
        for (const auto& data : download_.songs) {
            const auto unreferenced =
                download_.catalogue->update_downloaded_songs(data.id, true, download_.playlist_id);
            // The file goes only on a clear answer that no other playlist lists the song; a
            // catalogue failure keeps it.
            if (!saved(unreferenced, "remove song " + data.id + " from the catalogue") ||
                !*unreferenced) {
                continue;
            }
            if (const auto path = song_file_path(download_.local_dir, data.id)) {
                std::error_code ec;
                // A missing file is not an error here, so songs that were never fetched pass
                // silently.
                std::filesystem::remove(*path, ec);
                if (ec) {
                    logging::logger(kLogModule)
                        ->error("Failed to delete audio file: {}", detailed(ec));
                }
            }
        }
    }

    bool stopped() const { return download_.stop->stopped(); }

    void record(const std::string& song_id) {
        if (stopped()) {
            return;  // storage was cleared meanwhile: the entry would point nowhere
        }
        // A song the catalogue does not list is not downloaded for the page.
        if (!saved(
                download_.catalogue->update_downloaded_songs(song_id, false, download_.playlist_id),
                "record song " + song_id)) {
            failed_->store(true, std::memory_order_relaxed);
        }
    }

    PlaylistDownload download_;
    // Shared with the watch reactions, which may set it while the loop is running.
    FailedFlag failed_ = std::make_shared<std::atomic<bool>>(false);
    bool disk_full_ = false;
    std::vector<song::WatchHandle> watches_;
};

}  // namespace

// The handle is copied under the lock and cancelled outside it, so a slow cancel does not block
// stopped() or set_current(). stopped_ never returns to false.
void PlaylistStop::stop() {
    std::optional<song::SongDownload> current;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        current = current_;
    }
    if (current) {
        current->cancel();
    }
}

bool PlaylistStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// Storing the download and reading stopped_ under one lock leaves no gap: either stop() finds the
// download in current_, or this call sees the stop and cancels it.
void PlaylistStop::set_current(std::optional<song::SongDownload> download) {
    bool cancel_now = false;
    {
        std::lock_guard lock(mutex_);
        current_ = download;
        cancel_now = stopped_ && download.has_value();
    }
    if (cancel_now) {
        download->cancel();
    }
}

bool playlist_download_task(PlaylistDownload download) {
    return PlaylistTask(std::move(download)).run();
}

}  // namespace velmora::download_manager
