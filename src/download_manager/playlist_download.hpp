#pragma once
// One playlist's download: every song, one after another, from its signed
// URL into the songs directory, each recorded in the catalogue as soon as it
// is stored; then the playlist's final status.
//
// Each song streams straight to a temporary file in the songs directory and
// is renamed to <id>.vlmr only once complete, so a cut download (a crash, a
// stall, a failed read) never leaves a file that counts as the song.
//
// While a song streams, a download watch (the song module's watchdog) cancels
// it when it stops advancing. A failed song never stops the loop; any failure
// makes the playlist end without an entry instead of "downloaded".

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download_manager/catalogue.hpp"
#include "net/http_client.hpp"
#include "params/params.hpp"
#include "song/download_watchdog.hpp"
#include "song/song_download.hpp"

namespace velmora::download_manager {

inline constexpr const char* kLogModule = "download_manager";

// Stops one playlist download from another thread (clear storage): the song
// on its way is cancelled, no further song starts, and the download writes
// nothing more to the catalogue.
class PlaylistStop {
  public:
    void stop();
    bool stopped() const;
    // The download of the song on its way (none between songs); cancelled at
    // once when the stop came first.
    void set_current(std::optional<song::SongDownload> download);

  private:
    mutable std::mutex mutex_;
    bool stopped_ = false;                       // guarded by mutex_
    std::optional<song::SongDownload> current_;  // guarded by mutex_
};

struct PlaylistDownload {
    std::string playlist_id;
    std::vector<params::SongData> songs;
    std::optional<std::filesystem::path> local_dir;
    net::SharedHttpClient http_client;
    std::shared_ptr<const Catalogue> catalogue;
    // The watches' clock; tests may shorten it.
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
    std::shared_ptr<PlaylistStop> stop = std::make_shared<PlaylistStop>();
};

// Blocking (run it on a thread of its own): downloads the playlist, waits
// for every watch to end and sets the final catalogue status (none once
// stopped). True when every song was stored or found on disk.
bool playlist_download_task(PlaylistDownload download);

}  // namespace velmora::download_manager
