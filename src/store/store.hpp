#pragma once
// Key-value stores kept as JSON files: one object per key, shared by the page
// and the native side (one open store per file name), with change listeners
// and saving 100 ms after a change. The automatic save is a short task on the
// shared blocking pool that sleeps on the runtime clock; a store has no
// thread of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "runtime/clock.hpp"

namespace velmora::store {

using Json = nlohmann::json;

inline constexpr std::chrono::milliseconds kDefaultAutosave{100};

// One change of one key; `value` is empty when the key was removed.
struct Change {
    std::string key;
    std::optional<Json> value;
};

using Listener = std::function<void(const Change&)>;
using ListenerId = std::uint64_t;

class Store : public std::enable_shared_from_this<Store> {
  public:
    // What an open does with a file whose text is not a JSON object.
    enum class Malformed {
        MoveAside,  // opens empty; the old file is kept as "<file>.corrupt"
        Refuse,     // fails the open like an unreadable file, which stays as it is
    };

    // Opens `file`. A missing file opens empty; a file whose text is not a
    // JSON object is handled as `malformed` says. A file that cannot be read
    // (no permission, no descriptor left, an I/O error, nesting too deep to
    // read safely) fails the open and stays untouched. The automatic save
    // waits on `clock` (the real one unless given).
    static Result<std::shared_ptr<Store>> open(std::filesystem::path file,
                                               std::optional<std::chrono::milliseconds> autosave,
                                               Malformed malformed = Malformed::MoveAside,
                                               std::shared_ptr<runtime::Clock> clock = nullptr);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::optional<Json> get(const std::string& key) const;
    bool has(const std::string& key) const;
    // Every write emits a change for its key, even when the value is equal.
    void set(const std::string& key, Json value);
    bool remove(const std::string& key);
    // Reads, changes and writes one key under the store's lock, so that no
    // other write of the key lands between the read and the write. `change`
    // gets the value (empty when the key is absent) and leaves the new one
    // (empty removes the key); it must not use the store. Emits one change.
    void update(const std::string& key, const std::function<void(std::optional<Json>&)>& change);
    void clear();
    std::vector<std::string> keys() const;
    std::vector<Json> values() const;
    std::vector<std::pair<std::string, Json>> entries() const;
    std::size_t length() const;

    // Writes the file now: temporary name, flush, rename; mode 0600.
    Status save();
    // Reads the file again, replacing the values in memory; on any failure
    // the values in memory stay as they were.
    Status reload();
    // Empty: no automatic saving.
    void set_autosave(std::optional<std::chrono::milliseconds> delay);

    ListenerId on_change(Listener listener);
    void remove_listener(ListenerId id);

  private:
    struct Loaded {
        Json data;
        std::optional<std::string> malformed;  // why the text is no JSON object
    };
    struct LoadError {
        std::string text;
    };

    Store(std::filesystem::path file, Json data, std::optional<std::chrono::milliseconds> autosave,
          std::shared_ptr<runtime::Clock> clock);
    static Result<Loaded, LoadError> load_file(const std::filesystem::path& path);
    void changed(std::vector<Change> changes);
    // The time left until the pending save, or none: then the task ends
    // (under the lock, so the next change starts a new one).
    std::optional<std::chrono::nanoseconds> autosave_wait();
    void autosave_now();
    static asio::awaitable<void> autosave_task(std::weak_ptr<Store> store,
                                               std::shared_ptr<runtime::Clock> clock);

    const std::filesystem::path path_;
    const std::shared_ptr<runtime::Clock> clock_;

    mutable std::mutex mutex_;  // guards every field below
    Json data_ = Json::object();
    std::map<ListenerId, std::shared_ptr<Listener>> listeners_;
    ListenerId next_listener_ = 1;
    std::optional<std::chrono::milliseconds> autosave_;
    std::optional<std::chrono::steady_clock::time_point> save_due_;
    bool autosave_running_ = false;  // an autosave task is asleep or saving

    std::mutex save_mutex_;  // one file write at a time
};

// The open stores of one directory, by file name. A store stays open for the
// collection's life, so the page and the native side always share one object.
class StoreCollection {
  public:
    // The stores' automatic saves wait on `clock` (the real one unless given).
    explicit StoreCollection(std::filesystem::path dir,
                             std::shared_ptr<runtime::Clock> clock = nullptr)
        : dir_(std::move(dir)), clock_(std::move(clock)) {}

    // The store already open under `name`, else opens it. Names are plain
    // file names: no separators, NUL, "." or "..". A store whose file cannot
    // be read is not kept: the next call tries again.
    Result<std::shared_ptr<Store>> open(
        const std::string& name,
        std::optional<std::chrono::milliseconds> autosave = kDefaultAutosave);
    // As open, but a file that cannot be opened (damaged, unreadable) is
    // first renamed to "<name>.corrupt", so that nothing is lost, and the
    // store opens empty: the way out for someone who wants it emptied.
    Result<std::shared_ptr<Store>> open_setting_damaged_aside(
        const std::string& name,
        std::optional<std::chrono::milliseconds> autosave = kDefaultAutosave);
    std::shared_ptr<Store> find(const std::string& name) const;
    // From now on a malformed `name` fails its open and stays in place
    // instead of opening empty: for a file whose content nothing else could
    // rebuild (an empty one would pass for "nothing stored").
    void refuse_malformed(const std::string& name);
    const std::filesystem::path& dir() const { return dir_; }

  private:
    const std::filesystem::path dir_;
    const std::shared_ptr<runtime::Clock> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Store>> stores_;
    std::set<std::string> refuse_malformed_;
};

bool is_valid_store_name(const std::string& name);

}  // namespace velmora::store
