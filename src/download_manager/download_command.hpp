#pragma once
// The requests of the download command queue (bounded, 100 messages), sent
// by the native commands clear_storage, get_storage_usage, download_songs and
// delete_songs, and served one at a time by DownloadManager::run.
//
//   auto [reply, answer] = runtime::make_reply<std::string>();
//   co_await downloads.send(DownloadCommand{GetStorageUsage{std::move(reply)}});
//   std::string usage = (co_await answer.receive()).value_or("");

#include <string>
#include <variant>
#include <vector>

#include "params/params.hpp"
#include "runtime/reply.hpp"

namespace velmora::download_manager {

// Removes every downloaded song and empties the catalogue. No answer.
struct ClearStorage {};

// Answers one text: the size of the downloaded songs ("1.50 KB"), or the
// empty text when there is no local data directory.
struct GetStorageUsage {
    runtime::ReplySender<std::string> reply;
};

// Marks the playlist "loading" and downloads its songs in the background.
// No answer.
struct DownloadSongs {
    std::string playlist_id;
    std::vector<params::SongData> songs;
};

// Answers one text: empty on success, else the failure text. Only the songs'
// ids are used. `is_partial_deletion`: only some songs leave a playlist that
// stays downloaded.
struct DeleteSongs {
    std::string playlist_id;
    std::vector<params::SongData> songs;
    runtime::ReplySender<std::string> reply;
    bool is_partial_deletion = false;
};

using DownloadCommand = std::variant<ClearStorage, GetStorageUsage, DownloadSongs, DeleteSongs>;

}  // namespace velmora::download_manager
