/*
 * Runs the command loop for offline storage and starts the playlist downloads. Commands enter
 * through run, go to handle and are served on the loop's thread, except that a download moves to a
 * thread of its own once it is entered in the shared Downloads state. That state ties the two
 * sides together under one mutex: a download thread signs off there, while clearing and shutdown
 * signal the stops and wait for the count to reach zero. Deletion changes the catalogue first,
 * because the remaining references decide whether a song's file may go.
 */
#include "download_manager/download_manager.hpp"

#include <system_error>
#include <thread>

#include "base/overloaded.hpp"
#include "download_manager/error_text.hpp"
#include "download_manager/playlist_download.hpp"
#include "download_manager/storage.hpp"
#include "logging/logger.hpp"
#include "runtime/task.hpp"
#include "runtime/thread.hpp"

namespace velmora::download_manager {
namespace {

constexpr std::chrono::seconds kStopDownloadsTimeout{30};

}  // namespace

std::shared_ptr<DownloadManager> DownloadManager::create(
    const shell::AppHandle& app, std::shared_ptr<store::StoreCollection> stores) {
    DownloadManagerOptions options;
    // Without a data directory local_dir stays empty; the manager is still built and its file
    // operations handle the missing path.
    if (auto dir = app.local_data_dir()) {
        options.local_dir = std::move(*dir);
    }
    options.catalogue_store = catalogue_store_in(std::move(stores));
    return create(std::move(options));
}

std::shared_ptr<DownloadManager> DownloadManager::create(DownloadManagerOptions options) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(options)));
}

DownloadManager::DownloadManager(DownloadManagerOptions options)
    : local_dir_(std::move(options.local_dir)),
      http_client_(std::make_shared<net::HttpClient>(options.http)),
      catalogue_(std::make_shared<Catalogue>(std::move(options.catalogue_store))),
      clock_(std::move(options.clock)) {
    // This runs before the manager can start a download, so the partial files found here are not
    // ones its own threads are writing.
    if (const auto songs = songs_dir(local_dir_)) {
        if (const auto removed = remove_partial_downloads(*songs); removed > 0) {
            logging::logger(kLogModule)->debug("Removed {} unfinished song downloads", removed);
        }
    }
}

void DownloadManager::run(runtime::Receiver<DownloadCommand> commands) {
    // An empty result means the queue is closed and drained, which ends the loop.
    while (auto command = commands.blocking_receive()) {
        // One failed command must not end the loop.
        try {
            handle(std::move(*command));
        } catch (...) {
            runtime::report_task_failure("download command", std::current_exception());
        }
    }
}

void DownloadManager::handle(DownloadCommand command) {
    // The command is a local, non-const value, so the handlers may move its members out.
    // std::visit needs a handler for every alternative: a new command type without one does not
    // compile.
    std::visit(
        Overloaded{
            [&](ClearStorage&) {
                if (auto cleared = clear_storage(); !cleared) {
                    logging::logger(kLogModule)->error("Clear storage failed: {}", cleared.error());
                }
            },
            [&](GetStorageUsage& request) { get_storage_usage(std::move(request.reply)); },
            [&](DownloadSongs& request) {
                download_songs(std::move(request.songs), std::move(request.playlist_id));
            },
            [&](DeleteSongs& request) {
                const auto deleted =
                    delete_songs(request.playlist_id, request.songs, request.is_partial_deletion);
                // A caller that stopped waiting misses nothing it could use.
                (void)request.reply.send(deleted ? std::string() : deleted.error());
            },
        },
        command);
}

// The "loading" mark is written before the thread exists, so it cannot overwrite the final status
// of a download that ends quickly. The id is moved from only after its last use here.
void DownloadManager::download_songs(std::vector<params::SongData> songs, std::string playlist_id) {
    // The download goes on: its final status is written when it ends.
    (void)saved(catalogue_->add_loading_playlist_to_store(playlist_id),
                "mark playlist " + playlist_id + " loading");
    PlaylistDownload download{std::move(playlist_id), std::move(songs), local_dir_,
                              http_client_,           catalogue_,       clock_};
    {
        // Registered before the thread starts: done inside the thread, a wipe or a wait could see
        // a count of zero while a download is about to begin.
        std::lock_guard lock(downloads_->mutex);
        ++downloads_->running;
        downloads_->stops.insert(download.stop);
    }
    runtime::run_owned_thread("playlist download",
                              [download = std::move(download), downloads = downloads_]() mutable {
                                  // Signs the download off in a destructor, so it happens on a
                                  // normal return and also when an exception unwinds through the
                                  // task. It holds its own shared pointers, so the state outlives
                                  // the manager if need be, and the stop is copied before the
                                  // download is moved into the task.
                                  struct Ended {
                                      std::shared_ptr<Downloads> downloads;
                                      std::shared_ptr<PlaylistStop> stop;
                                      ~Ended() {
                                          std::lock_guard lock(downloads->mutex);
                                          --downloads->running;
                                          downloads->stops.erase(stop);
                                          downloads->ended.notify_all();
                                      }
                                  } ended{downloads, download.stop};
                                  playlist_download_task(std::move(download));
                              });
}

// A download still running after the wipe would store its song again and
// mark its playlist "downloaded" in the emptied catalogue.
void DownloadManager::stop_running_downloads() {
    // The set cannot change during the loop, because a download that ends needs this mutex to sign
    // off. The wait below releases it, which lets them finish.
    std::unique_lock lock(downloads_->mutex);
    for (const auto& stop : downloads_->stops) {
        stop->stop();
    }
    // Each ends within a stall period once its song is cancelled; the bound
    // only keeps a stuck one from holding the command loop for good.
    if (!downloads_->ended.wait_for(lock, kStopDownloadsTimeout,
                                    [&] { return downloads_->running == 0; })) {
        // The wait has taken the mutex again, so the count can be read here. The time-out is
        // logged and not returned, so callers carry on after it.
        logging::logger(kLogModule)
            ->error("Clear storage: {} playlist downloads did not stop", downloads_->running);
    }
}

Status DownloadManager::clear_storage() {
    // The order matters: downloads are stopped first so that they do not write into the emptied
    // directory, and the catalogue is cleared last, so a failed file removal returns while the
    // songs are still listed.
    stop_running_downloads();
    const auto songs = songs_dir(local_dir_);
    std::error_code ec;
    if (!songs || !std::filesystem::is_directory(*songs, ec)) {
        return error("no songs directory");
    }
    std::filesystem::remove_all(*songs, ec);
    if (ec) {
        return error(detailed(ec));
    }
    // Only `songs` itself; a download running meanwhile may have made it.
    std::filesystem::create_directory(*songs, ec);
    // A directory that already exists sets no error code, so this catches real failures alone.
    if (ec) {
        return error(detailed(ec));
    }
    return catalogue_->clear();
}

std::string DownloadManager::storage_usage() const {
    const auto songs = songs_dir(local_dir_);
    if (!songs) {
        return {};
    }
    // A size that cannot be counted is shown as zero, whereas the empty text above stands for a
    // missing directory path.
    return bytes_to_human_readable(get_memory_usage(*songs).value_or(0));
}

void DownloadManager::get_storage_usage(runtime::ReplySender<std::string> reply) const {
    if (auto sent = reply.send(storage_usage()); !sent) {
        logging::logger(kLogModule)->error("Failed to send memory usage: {}", sent.error());
    }
}

Status DownloadManager::delete_songs(const std::string& playlist_id,
                                     const std::vector<params::SongData>& songs,
                                     bool is_partial_deletion) {
    // A deletion that stops part-way puts the playlist's status back rather
    // than leaving it "loading" for good.
    const auto before = catalogue_->playlist_status(playlist_id);
    // Puts back the status alone; songs handled before the failure stay removed. When the snapshot
    // could not be read there is nothing to restore, and the failure is just passed on.
    const auto give_up = [&](std::string failure) -> Status {
        if (before) {
            (void)saved(catalogue_->restore_playlist_status(playlist_id, *before),
                        "restore the status of playlist " + playlist_id);
        }
        return error(std::move(failure));
    };
    // No give_up here: a failed catalogue edit has already undone itself.
    if (auto marked = catalogue_->add_loading_playlist_to_store(playlist_id);
        !saved(marked, "mark playlist " + playlist_id + " loading")) {
        return error(marked.error());
    }
    for (const auto& song : songs) {
        const auto unreferenced = update_downloaded_songs(song.id, true, playlist_id);
        if (!unreferenced) {
            return give_up(unreferenced.error());
        }
        // The file stays while another playlist lists the song: with ["p1", "p2"], deleting "p1"
        // leaves "p2" and skips to the next song.
        if (!*unreferenced) {
            continue;
        }
        const auto path = local_dir_file_path(song.id);
        if (!path) {
            logging::logger(kLogModule)->error("Storage not found.");
            continue;
        }
        std::error_code ec;
        // A missing file does not fail the deletion, since the reference is already gone and
        // nothing is left to delete.
        if (!std::filesystem::is_regular_file(*path, ec)) {
            logging::logger(kLogModule)->error("Audio not found.");
            continue;
        }
        // A file that vanished since the check is as good as removed.
        std::filesystem::remove(*path, ec);
        if (ec) {
            // The file stays, so the song keeps its place in the catalogue.
            (void)saved(update_downloaded_songs(song.id, false, playlist_id),
                        "put song " + song.id + " back in the catalogue");
            // If the second of three songs fails here, the first is gone, the second is listed
            // again, the third is untouched and the caller gets this text.
            return give_up("Failed to delete audio file: " + detailed(ec));
        }
    }
    // After a partial deletion the playlist goes from "loading" back to "downloaded"; after a full
    // one its entry disappears.
    const auto settled = is_partial_deletion
                             ? catalogue_->add_downloaded_playlist_to_store(playlist_id)
                             : catalogue_->delete_downloaded_playlist_from_store(playlist_id);
    if (!saved(settled, "set the status of playlist " + playlist_id)) {
        return give_up(settled.error());
    }
    return {};
}

std::optional<std::filesystem::path> DownloadManager::local_dir_file_path(
    const std::string& song_id) const {
    return song_file_path(local_dir_, song_id);
}

Result<bool> DownloadManager::update_downloaded_songs(const std::string& song_id, bool remove,
                                                      const std::string& playlist_id) const {
    return catalogue_->update_downloaded_songs(song_id, remove, playlist_id);
}

bool DownloadManager::wait_for_downloads(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(downloads_->mutex);
    // The condition is tested before waiting, so this returns true at once when nothing runs. A
    // download started during the wait counts too.
    return downloads_->ended.wait_for(lock, timeout, [&] { return downloads_->running == 0; });
}

std::size_t DownloadManager::running_downloads() const {
    std::lock_guard lock(downloads_->mutex);
    return downloads_->running;
}

std::thread start_download_manager_thread(std::shared_ptr<shell::AppHandle> app,
                                          std::shared_ptr<store::StoreCollection> stores,
                                          runtime::Receiver<DownloadCommand> commands) {
    // Before the page can open the catalogue, not once the thread runs.
    protect_catalogue(stores.get());
    // run_thread takes a copyable function; the receiver is move-only.
    auto shared_commands =
        std::make_shared<runtime::Receiver<DownloadCommand>>(std::move(commands));
    return runtime::run_thread("downloads",
                               [app = std::move(app), stores = std::move(stores), shared_commands] {
                                   // Built on the worker, so the constructor's clean-up of partial
                                   // files does not hold up the caller, and it is done before the
                                   // first command is taken.
                                   auto manager = DownloadManager::create(*app, stores);
                                   manager->run(std::move(*shared_commands));
                                   // Runs once the queue is drained, so no further download can
                                   // come from it. Joining this thread may therefore take up to
                                   // the stop time-out longer.
                                   manager->stop_running_downloads();
                               });
}

}  // namespace velmora::download_manager
