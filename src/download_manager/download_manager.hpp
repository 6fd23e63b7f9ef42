#pragma once
// The download manager: the single owner of offline storage. It serves the
// download command queue one command at a time (clear storage, storage
// usage, deletion) and starts each playlist download on a thread of its own,
// so several playlists download at once while the loop stays free.
//
//   auto [tx, rx] = runtime::make_channel<DownloadCommand>(runtime::kCommandQueueBound);
//   auto worker = start_download_manager_thread(app_handle, stores, std::move(rx));
//
// It emits no event: the page learns of changes by reading the catalogue.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_manager/catalogue.hpp"
#include "download_manager/download_command.hpp"
#include "download_manager/playlist_download.hpp"
#include "net/http_client.hpp"
#include "runtime/channel.hpp"
#include "shell/app_handle.hpp"
#include "song/download_watchdog.hpp"

namespace velmora::download_manager {

struct DownloadManagerOptions {
    // Holds `songs`; absent when it cannot be resolved (no local files, empty
    // storage answers).
    std::optional<std::filesystem::path> local_dir;
    StoreOpener catalogue_store;
    net::HttpClientSettings http;
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
  public:
    // The application's local data directory and the store facility's open
    // stores (the catalogue is shared with the page through them).
    static std::shared_ptr<DownloadManager> create(const shell::AppHandle& app,
                                                   std::shared_ptr<store::StoreCollection> stores);
    static std::shared_ptr<DownloadManager> create(DownloadManagerOptions options);

    // Blocking command loop for one worker thread; returns once the queue is
    // closed and drained (playlist downloads still running go on until
    // stop_running_downloads).
    void run(runtime::Receiver<DownloadCommand> commands);
    // Serves one command as the loop does.
    void handle(DownloadCommand command);

    // Marks the playlist "loading" and starts its download; returns at once.
    void download_songs(std::vector<params::SongData> songs, std::string playlist_id);
    // Stops the running playlist downloads and waits for them to end, then
    // empties `songs` and the catalogue; failures end it quietly.
    Status clear_storage();
    // "" without a local data directory, else the human-readable size of
    // `songs` ("0 bytes" when it cannot be counted).
    std::string storage_usage() const;
    void get_storage_usage(runtime::ReplySender<std::string> reply) const;
    // Removes the playlist from each song's entry and deletes the files no
    // playlist lists any more; the error is the text the caller is answered.
    Status delete_songs(const std::string& playlist_id, const std::vector<params::SongData>& songs,
                        bool is_partial_deletion);

    std::optional<std::filesystem::path> local_dir_file_path(const std::string& song_id) const;
    Result<bool> update_downloaded_songs(const std::string& song_id, bool remove,
                                         const std::string& playlist_id) const;

    const std::optional<std::filesystem::path>& local_dir() const { return local_dir_; }
    const Catalogue& catalogue() const { return *catalogue_; }

    // Waits until every playlist download started so far has ended (for an
    // orderly shutdown and for tests). False on time-out.
    bool wait_for_downloads(std::chrono::milliseconds timeout) const;
    std::size_t running_downloads() const;
    // Stops the running playlist downloads and waits for them to end.
    void stop_running_downloads();

  private:
    explicit DownloadManager(DownloadManagerOptions options);

    // Fields are set at construction and only read afterwards (any thread).
    const std::optional<std::filesystem::path> local_dir_;
    const net::SharedHttpClient http_client_;
    const std::shared_ptr<const Catalogue> catalogue_;
    const std::shared_ptr<runtime::Clock> clock_;

    // Running playlist downloads; shared with their threads.
    struct Downloads {
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        std::size_t running = 0;                        // guarded by mutex
        std::set<std::shared_ptr<PlaylistStop>> stops;  // of the running ones; guarded by mutex
    };
    const std::shared_ptr<Downloads> downloads_ = std::make_shared<Downloads>();
};

// The manager's blocking worker: builds the manager on a thread named
// "downloads" and serves `commands` there until the queue is closed and
// drained, then stops the playlist downloads still running. The caller
// closes the queue and joins the thread.
std::thread start_download_manager_thread(std::shared_ptr<shell::AppHandle> app,
                                          std::shared_ptr<store::StoreCollection> stores,
                                          runtime::Receiver<DownloadCommand> commands);

}  // namespace velmora::download_manager
