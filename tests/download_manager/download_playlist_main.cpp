// Downloads one playlist and exits: a stand-alone process that tests can
// kill mid-download, or run under a file-size limit (a write past it fails
// with EFBIG instead of ending the process).
//
//   velmora-download-playlist LOCAL_DIR STORE_DIR PLAYLIST_ID SONG_ID URL [SONG_ID URL...]
//   [DURATION_S]

#include <csignal>
#include <cstdio>
#include <string>

#include "download_manager/download_manager.hpp"

int main(int argc, char** argv) {
    using namespace velmora::download_manager;
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: velmora-download-playlist LOCAL_DIR STORE_DIR PLAYLIST_ID SONG_ID URL "
                     "[DURATION_S]\n");
        return 2;
    }
    DownloadManagerOptions options;
    options.local_dir = argv[1];
    options.catalogue_store =
        catalogue_store_in(std::make_shared<velmora::store::StoreCollection>(argv[2]));
    auto manager = DownloadManager::create(std::move(options));
    std::vector<velmora::params::SongData> songs;
    int arg = 4;
    for (; arg + 1 < argc; arg += 2) {
        songs.push_back({argv[arg], std::string(argv[arg + 1]), std::nullopt});
    }
    if (arg < argc) {
        for (auto& song : songs) {
            song.duration = std::stoull(argv[arg]);
        }
    }
    manager->download_songs(std::move(songs), argv[3]);
    manager->wait_for_downloads(std::chrono::hours(1));
    return manager->catalogue().playlist_status(argv[3]).ok() ? 0 : 1;
}
