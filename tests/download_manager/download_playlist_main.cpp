// Downloads one playlist and exits: a stand-alone process that tests can
// kill mid-download.
//
//   velmora-download-playlist LOCAL_DIR STORE_DIR PLAYLIST_ID SONG_ID URL [DURATION_S]

#include <cstdio>
#include <string>

#include "download_manager/download_manager.hpp"

int main(int argc, char** argv) {
    using namespace velmora::download_manager;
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
    velmora::params::SongData song{argv[4], std::string(argv[5]), std::nullopt};
    if (argc > 6) {
        song.duration = std::stoull(argv[6]);
    }
    manager->download_songs({song}, argv[3]);
    manager->wait_for_downloads(std::chrono::hours(1));
    return manager->catalogue().playlist_status(argv[3]).ok() ? 0 : 1;
}
