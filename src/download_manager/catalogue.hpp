#pragma once
// The offline catalogue: the key-value store file "downloaded_songs.json",
// shared with the page.
//
//   {"playlists": {playlist id: {"status": "invoked" | "loading" | "downloaded", ...}},
//    "songs":     {song id: [playlist ids]}}
//
// The page writes "invoked" with its own playlist records; the native side
// writes "loading" and "downloaded", removes entries and keeps each song's
// list of playlists (a song whose list would become empty loses its key).
//
// Each operation opens the store, reads, changes and writes one top-level
// value in one step under the store's own lock (so a write of the page to the
// same key is never lost in between), and saves; when the save fails the
// value is put back as it was, so a failed operation changes nothing. Native
// operations also run one at a time under a lock of their own, so that a
// save and its undo belong to one operation. Callable from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "store/store.hpp"

namespace velmora::download_manager {

inline constexpr const char* kCatalogueFileName = "downloaded_songs.json";
inline constexpr const char* kStoreOpenFailed = "Could not create or open songs store.";
inline constexpr const char* kStoreSaveFailed = "Failed to save store.";
inline constexpr const char* kNotEnoughSpace = "not enough space";

// How an open treats a catalogue file that cannot be opened.
enum class WhenDamaged {
    Fail,      // the open fails and the file stays as it is
    SetAside,  // the file is kept as "<file>.corrupt" and the store opens empty
};

// Hands out the open catalogue store (the page's and the native side's one
// object), or an error when it cannot be opened.
using StoreOpener = std::function<Result<std::shared_ptr<store::Store>>(WhenDamaged)>;

// A damaged catalogue is never opened empty (that would pass for "nothing
// downloaded" and the page would lose its offline list without a word): its
// open fails with the reason, as for an unreadable file, and the file stays.
void protect_catalogue(store::StoreCollection* stores);

// The catalogue file of `stores` (the store facility's directory), protected.
StoreOpener catalogue_store_in(std::shared_ptr<store::StoreCollection> stores);

// A playlist's status as it was, to put back after a failed deletion.
struct PlaylistStatusSnapshot {
    bool had_entry = false;
    std::optional<store::Json> status;  // the "status" member, when there was one
};

class Catalogue {
  public:
    explicit Catalogue(StoreOpener open) : open_(std::move(open)) {}

    Status add_loading_playlist_to_store(const std::string& playlist_id) const;
    Status add_downloaded_playlist_to_store(const std::string& playlist_id) const;
    // Song references to the playlist stay.
    Status delete_downloaded_playlist_from_store(const std::string& playlist_id) const;
    // Ends a failed download with the reason the page shows (member
    // "failure"); the entry loses its status and keeps the page's members.
    Status set_playlist_failure(const std::string& playlist_id, const std::string& reason) const;
    // Adds the playlist to the song's list (once), or removes every occurrence
    // of it. True when a removal left the song without playlists.
    Result<bool> update_downloaded_songs(const std::string& song_id, bool remove,
                                         const std::string& playlist_id) const;

    Result<PlaylistStatusSnapshot> playlist_status(const std::string& playlist_id) const;
    Status restore_playlist_status(const std::string& playlist_id,
                                   const PlaylistStatusSnapshot& snapshot) const;

    // Removes every entry of the store and saves at once. A catalogue that
    // cannot be opened is set aside first: emptying it is the way out.
    Status clear() const;

  private:
    // The caller holds the catalogue lock.
    Result<std::shared_ptr<store::Store>> open_store(WhenDamaged damaged = WhenDamaged::Fail) const;
    Result<bool> edit(const char* key, const std::function<bool(store::Json&)>& change) const;
    Status set_playlist_status(const std::string& playlist_id, const char* status) const;

    StoreOpener open_;
};

}  // namespace velmora::download_manager
