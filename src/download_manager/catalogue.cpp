/*
 * Keeps the record of downloaded playlists and songs as two JSON maps in one store file. A change
 * to one map goes through edit, which takes the catalogue lock, opens the store, hands the map to
 * a callback, saves, and undoes the change when the save fails. The playlist operations set or
 * remove entries, while the song operation keeps the reference lists and uses the callback's
 * boolean to report a song left without playlists. Reading a status and clearing the store take
 * the same lock on their own, as they do not pass through edit.
 */
#include "download_manager/catalogue.hpp"

#include <algorithm>
#include <mutex>

namespace velmora::download_manager {
namespace {

using store::Json;

constexpr const char* kPlaylists = "playlists";
constexpr const char* kSongs = "songs";
constexpr const char* kStatus = "status";
constexpr const char* kFailure = "failure";

// The one catalogue lock: held from opening the store to the end of the save.
std::mutex& catalogue_lock() {
    // A function-local static gives one mutex to all Catalogue objects in the process. It is not
    // recursive, so a callback given to edit must not call another catalogue operation, or the
    // thread would lock it twice.
    static std::mutex lock;
    return lock;
}

// A missing value and one of another JSON type both count as an empty map, so the callers can look
// up and assign keys without checking the type again.
Json object_or_empty(std::optional<Json> value) {
    return value && value->is_object() ? std::move(*value) : Json::object();
}

// The text elements of a song's list; other elements are dropped.
std::vector<std::string> playlist_ids(const Json& entry) {
    std::vector<std::string> ids;
    for (const auto& element : entry) {
        if (element.is_string()) {
            ids.push_back(element.get<std::string>());
        }
    }
    return ids;
}

}  // namespace

void protect_catalogue(store::StoreCollection* stores) {
    if (stores) {
        stores->refuse_malformed(kCatalogueFileName);
    }
}

StoreOpener catalogue_store_in(std::shared_ptr<store::StoreCollection> stores) {
    protect_catalogue(stores.get());
    return
        [stores = std::move(stores)](WhenDamaged damaged) -> Result<std::shared_ptr<store::Store>> {
            if (!stores) {
                return error("no store directory");
            }
            return damaged == WhenDamaged::SetAside
                       ? stores->open_setting_damaged_aside(kCatalogueFileName)
                       : stores->open(kCatalogueFileName);
        };
}

Result<std::shared_ptr<store::Store>> Catalogue::open_store(WhenDamaged damaged) const {
    // Calling an empty std::function would throw, so a missing opener is turned into an error
    // first. That error, the opener's own and a null store all end in the same fixed text.
    auto opened = open_ ? open_(damaged) : Result<std::shared_ptr<store::Store>>(error(""));
    if (!opened || !*opened) {
        return error(kStoreOpenFailed);
    }
    return opened;
}

Result<bool> Catalogue::edit(const char* key, const std::function<bool(Json&)>& change) const {
    std::lock_guard lock(catalogue_lock());
    auto opened = open_store();
    if (!opened) {
        return error(opened.error());
    }
    store::Store& catalogue = **opened;
    // One step under the store's own lock: a write of the page to the same
    // key lands before or after it, never in between to be lost.
    std::optional<Json> before;
    // A copy of what this edit stored, kept so that the undo can tell its own value from one
    // written later.
    Json written;
    bool answer = false;
    catalogue.update(key, [&](std::optional<Json>& value) {
        // The raw value is kept, not the object made from it, so the undo puts back an absent or
        // malformed value as it was.
        before = value;
        Json edited = object_or_empty(value);
        answer = change(edited);
        written = edited;
        value = std::move(edited);
    });
    if (!catalogue.save()) {
        // The caller is told the change failed, so it must not reach the file
        // later with the next save: a deletion that stops here would otherwise
        // drop a song whose file stays, and nothing would ever remove it. A
        // value written since by someone else stays.
        catalogue.update(key, [&](std::optional<Json>& value) {
            // An empty optional never equals a JSON value, so a key removed since the edit is not
            // brought back either.
            if (value == written) {
                value = before;
            }
        });
        return error(kStoreSaveFailed);
    }
    return answer;
}

Status Catalogue::set_playlist_status(const std::string& playlist_id, const char* status) const {
    auto done = edit(kPlaylists, [&](Json& playlists) {
        // Indexing adds a null entry for an unknown id, which the check below turns into an
        // object. An existing object keeps its other members.
        Json& entry = playlists[playlist_id];
        if (!entry.is_object()) {
            entry = Json::object();
        }
        entry[kStatus] = status;
        entry.erase(kFailure);  // of an earlier attempt
        return false;
    });
    return done ? Status{} : error(done.error());
}

Status Catalogue::set_playlist_failure(const std::string& playlist_id,
                                       const std::string& reason) const {
    auto done = edit(kPlaylists, [&](Json& playlists) {
        Json& entry = playlists[playlist_id];
        if (!entry.is_object()) {
            entry = Json::object();
        }
        // An entry carries either a status or a failure: this drops the status, and setting a
        // status drops the failure.
        entry.erase(kStatus);
        entry[kFailure] = reason;
        return false;
    });
    return done ? Status{} : error(done.error());
}

Status Catalogue::add_loading_playlist_to_store(const std::string& playlist_id) const {
    return set_playlist_status(playlist_id, "loading");
}

Status Catalogue::add_downloaded_playlist_to_store(const std::string& playlist_id) const {
    return set_playlist_status(playlist_id, "downloaded");
}

Status Catalogue::delete_downloaded_playlist_from_store(const std::string& playlist_id) const {
    auto done = edit(kPlaylists, [&](Json& playlists) {
        playlists.erase(playlist_id);
        return false;
    });
    return done ? Status{} : error(done.error());
}

Result<bool> Catalogue::update_downloaded_songs(const std::string& song_id, bool remove,
                                                const std::string& playlist_id) const {
    return edit(kSongs, [&](Json& songs) {
        const auto found = songs.find(song_id);
        const bool listed = found != songs.end() && found->is_array();
        if (!remove) {
            // With "p1" already listed, adding "p1" leaves ["p1"], and adding "p2" gives ["p1",
            // "p2"]. A song without a usable list starts a new one.
            auto ids = listed ? playlist_ids(*found) : std::vector<std::string>{};
            if (std::find(ids.begin(), ids.end(), playlist_id) == ids.end()) {
                ids.push_back(playlist_id);
            }
            songs[song_id] = ids;
            return false;
        }
        // False here also keeps the caller from deleting a file for a song that has no list in the
        // catalogue.
        if (!listed) {
            return false;
        }
        auto ids = playlist_ids(*found);
        std::erase(ids, playlist_id);
        // Removing "p1" from ["p1", "p1"] empties the list, so the key goes and the answer is
        // true; from ["p1", "p2"] it leaves ["p2"] and answers false.
        if (ids.empty()) {
            songs.erase(song_id);
            return true;
        }
        songs[song_id] = ids;
        return false;
    });
}

Result<PlaylistStatusSnapshot> Catalogue::playlist_status(const std::string& playlist_id) const {
    std::lock_guard lock(catalogue_lock());
    auto opened = open_store();
    if (!opened) {
        return error(opened.error());
    }
    const Json playlists = object_or_empty((*opened)->get(kPlaylists));
    PlaylistStatusSnapshot snapshot;
    const auto entry = playlists.find(playlist_id);
    if (entry != playlists.end()) {
        // Set even when the entry has no status, so that a restore can tell "no entry" from "entry
        // without status".
        snapshot.had_entry = true;
        if (entry->is_object() && entry->contains(kStatus)) {
            snapshot.status = entry->at(kStatus);
        }
    }
    return snapshot;
}

Status Catalogue::restore_playlist_status(const std::string& playlist_id,
                                          const PlaylistStatusSnapshot& snapshot) const {
    auto done = edit(kPlaylists, [&](Json& playlists) {
        // The entry did not exist at the snapshot, so one made since then is removed whole rather
        // than left without a status.
        if (!snapshot.had_entry) {
            playlists.erase(playlist_id);
            return false;
        }
        Json& entry = playlists[playlist_id];
        if (!entry.is_object()) {
            entry = Json::object();
        }
        if (snapshot.status) {
            entry[kStatus] = *snapshot.status;
        } else {
            entry.erase(kStatus);
        }
        return false;
    });
    return done ? Status{} : error(done.error());
}

Status Catalogue::clear() const {
    std::lock_guard lock(catalogue_lock());
    auto opened = open_store(WhenDamaged::SetAside);
    if (!opened) {
        return error(opened.error());
    }
    (*opened)->clear();
    if (!(*opened)->save()) {
        return error(kStoreSaveFailed);
    }
    return {};
}

}  // namespace velmora::download_manager
