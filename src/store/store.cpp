/*
 * Keeps a JSON object in memory per file and writes it back on request or some time after a
 * change. Mutators alter data_ under mutex_, release it and call changed(), which sets the save
 * time, starts at most one autosave task and calls the listeners. save() takes save_mutex_ before
 * mutex_, and that order must hold everywhere. StoreCollection hands out one shared Store per
 * name, so that two copies of the same file do not overwrite each other. Loading tells a missing
 * file, malformed content and an unreadable file apart, since only the first two may lead to an
 * empty store.
 */
#include "store/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/temp_file.hpp"
#include "jsonio/bounded_parse.hpp"
#include "logging/logger.hpp"
#include "runtime/blocking.hpp"
#include "runtime/task.hpp"

namespace velmora::store {
namespace {

std::string os_error(const std::string& what, const std::filesystem::path& path) {
    return what + " \"" + path.string() + "\": " + std::strerror(errno);
}

// Private: store files may hold tokens.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
    fileio::WriteOptions options;
    options.create_folder = true;
    if (auto written = fileio::write_file(path, text, options); !written) {
        return error(written.error().text());
    }
    return {};
}

// The whole file; none when it does not exist. Any other failure is an
// error: the file is there but its content is out of reach.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an ordinary first run and gives an empty optional, unlike a file of
        // zero bytes, which gives empty text.
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return error(os_error("cannot read", path));
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The text is built before the close, which may overwrite errno.
            const auto failure = os_error("cannot read", path);
            ::close(fd);
            return error(failure);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::shared_ptr<Store>> Store::open(std::filesystem::path file,
                                           std::optional<std::chrono::milliseconds> autosave,
                                           Malformed malformed,
                                           std::shared_ptr<runtime::Clock> clock) {
    auto loaded = load_file(file);
    // Refuse turns malformed content into a load error, so it takes the branch below that leaves
    // the file in place. Under MoveAside it stays a loaded, empty store and the file is renamed
    // further down.
    if (loaded && loaded->malformed && malformed == Malformed::Refuse) {
        loaded =
            unexpected(LoadError{"cannot read \"" + file.string() + "\": " + *loaded->malformed});
    }
    if (!loaded) {
        logging::logger("store")->error(
            "Store file \"{}\" cannot be opened and is left as it is: {}", file.string(),
            loaded.error().text);
        return error(loaded.error().text);
    }
    if (loaded->malformed) {
        std::error_code ec;
        auto aside = file;
        // Appends to the file name without a separator: `a.json` becomes `a.json.corrupt`. A
        // rename on POSIX replaces an earlier file of that name.
        aside += ".corrupt";
        std::filesystem::rename(file, aside, ec);
        logging::logger("store")->warn(
            "store file \"{}\" could not be read ({}); opened empty, old file kept as \"{}\"",
            file.string(), *loaded->malformed, aside.string());
    }
    // The store must be owned by a shared_ptr, because changed() passes weak_from_this() to the
    // autosave task.
    return std::shared_ptr<Store>(new Store(std::move(file), std::move(loaded->data), autosave,
                                            clock ? std::move(clock) : runtime::system_clock()));
}

Store::Store(std::filesystem::path file, Json data,
             std::optional<std::chrono::milliseconds> autosave,
             std::shared_ptr<runtime::Clock> clock)
    : path_(std::move(file)),
      clock_(std::move(clock)),
      data_(std::move(data)),
      autosave_(autosave) {}

// A save still due is written now: the last change before the end is kept.
// (A sleeping autosave task finds the store gone and ends.)
Store::~Store() {
    bool pending = false;
    {
        // The flag is copied out and the lock released first, since save() takes mutex_ itself.
        std::lock_guard lock(mutex_);
        pending = save_due_.has_value();
    }
    if (pending) {
        autosave_now();
    }
}

Result<Store::Loaded, Store::LoadError> Store::load_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        return unexpected(LoadError{text.error()});
    }
    if (!*text) {
        return Loaded{Json::object(), std::nullopt};  // no file yet: an empty store
    }
    // The depth is checked on the raw text, before the parser sees it.
    if (jsonio::nested_deeper_than(**text)) {
        // Too deep to read safely: nothing is known of its content, so it is
        // neither taken as empty nor moved aside.
        return unexpected(
            LoadError{"cannot read \"" + path.string() + "\": " + jsonio::too_deep_error()});
    }
    auto parsed = jsonio::parse_bounded(**text);
    // Valid JSON of another kind, such as `[1, 2]`, is malformed here too: the rest of the class
    // looks up keys in data_ and needs an object.
    if (!parsed || !parsed->is_object()) {
        return Loaded{Json::object(), std::string("not a JSON object")};
    }
    return Loaded{std::move(*parsed), std::nullopt};
}

// Returns a copy, so the caller keeps nothing that points into data_ once the lock is gone. A
// stored JSON null comes back as a value, which tells it from an absent key.
std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = data_.find(key);
    return found == data_.end() ? std::nullopt : std::optional<Json>(*found);
}

bool Store::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

void Store::set(const std::string& key, Json value) {
    // Copies the value before it is moved into data_ below, as the listeners need it too. They are
    // told even when the new value equals the old.
    Change change{key, value};
    {
        std::lock_guard lock(mutex_);
        data_[key] = std::move(value);
    }
    changed({std::move(change)});
}

bool Store::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // Removing an absent key is no change: no save is scheduled and no listener runs.
        if (data_.erase(key) == 0) {
            return false;
        }
    }
    changed({Change{key, std::nullopt}});
    return true;
}

// Makes read and write one step: the callback runs with mutex_ held, so no other change can slip
// in between, and it must not call back into this store. It gets an empty optional for an absent
// key and deletes the key by leaving the optional empty.
void Store::update(const std::string& key,
                   const std::function<void(std::optional<Json>&)>& change) {
    Change result{key, std::nullopt};
    {
        std::lock_guard lock(mutex_);
        auto found = data_.find(key);
        std::optional<Json> value;
        if (found != data_.end()) {
            // The callback works on a copy, so data_ is untouched if it throws.
            value = *found;
        }
        change(value);
        if (value) {
            data_[key] = *value;
        } else {
            data_.erase(key);
        }
        result.value = std::move(value);
    }
    // Runs whatever the callback did, so even an untouched value schedules a save and reaches the
    // listeners.
    changed({std::move(result)});
}

void Store::clear() {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : data_.items()) {
            // Each removed key gets its own change without a value. On an empty store the list is
            // empty: no listener is called, but a save is still scheduled if autosave is on.
            changes.push_back({key, std::nullopt});
        }
        data_ = Json::object();
    }
    changed(std::move(changes));
}

std::vector<std::string> Store::keys() const {
    std::vector<std::string> out;
    // Works on the snapshot that entries() takes under the lock. Separate calls of keys() and
    // values() may see different states; use entries() when pairs must match.
    for (auto& [key, value] : entries()) {
        out.push_back(key);
    }
    return out;
}

std::vector<Json> Store::values() const {
    std::vector<Json> out;
    for (auto& [key, value] : entries()) {
        out.push_back(std::move(value));
    }
    return out;
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [key, value] : data_.items()) {
        out.emplace_back(key, value);
    }
    return out;
}

std::size_t Store::length() const {
    std::lock_guard lock(mutex_);
    return data_.size();
}

Status Store::save() {
    // Held through the write, so saves run one after another and an older text cannot land on top
    // of a newer one.
    std::lock_guard save_lock(save_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = data_.dump(2);
        // Cleared under the same lock that takes the snapshot. A change made during the write sets
        // a new due time and gets its own save. The write itself runs without mutex_, so readers
        // do not wait for the disk.
        save_due_.reset();
    }
    return write_atomically(path_, text);
}

// Replaces the memory content with the file's only after a good load; on any failure data_ stays
// as it was. Unlike open(), it never moves a malformed file aside. A missing file empties the
// store.
Status Store::reload() {
    auto loaded = load_file(path_);
    if (!loaded) {
        logging::logger("store")->error("Store file \"{}\" cannot be reloaded: {}", path_.string(),
                                        loaded.error().text);
        return error(loaded.error().text);
    }
    if (loaded->malformed) {
        return error("cannot read \"" + path_.string() + "\": " + *loaded->malformed);
    }
    std::lock_guard lock(mutex_);
    data_ = std::move(loaded->data);
    // Changes not yet saved have just been dropped, so there is nothing left to write. Listeners
    // are not told of a reload.
    save_due_.reset();
    return {};
}

void Store::set_autosave(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mutex_);
    // Applies from the next change on; a save already due keeps its time.
    autosave_ = delay;
}

ListenerId Store::on_change(Listener listener) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_listener_++;
    // Held by shared_ptr so that changed() can call a listener after letting go of the lock, even
    // if it is removed meanwhile.
    listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void Store::remove_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    // A changed() that has already copied the list may still call this listener after the removal.
    listeners_.erase(id);
}

// Schedules the automatic save, then tells the listeners (outside the lock,
// so that a listener may use the store).
void Store::changed(std::vector<Change> changes) {
    std::vector<std::shared_ptr<Listener>> listeners;
    bool start_autosave = false;
    {
        std::lock_guard lock(mutex_);
        if (autosave_) {
            // Every change moves the time on: with a delay of 100 ms, changes at 0 and 60 ms give
            // one save at 160 ms.
            save_due_ = clock_->now_steady() + *autosave_;
            // Read before the flag is set on the next line, so only the change that finds no task
            // running starts one.
            start_autosave = !autosave_running_;
            autosave_running_ = true;
        }
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    if (start_autosave) {
        runtime::spawn_detached(runtime::blocking_pool().executor(),
                                autosave_task(weak_from_this(), clock_), "store autosave");
    }
    for (const auto& change : changes) {
        for (const auto& listener : listeners) {
            (*listener)(change);
        }
    }
}

std::optional<std::chrono::nanoseconds> Store::autosave_wait() {
    std::lock_guard lock(mutex_);
    if (!save_due_) {
        // Cleared under the same lock that finds nothing due. A change therefore either comes
        // first and is seen by this task, or comes later and starts a new one.
        autosave_running_ = false;
        return std::nullopt;
    }
    // An overdue save gives zero, never a negative wait, and zero tells the task to save now.
    return std::max(std::chrono::nanoseconds::zero(), *save_due_ - clock_->now_steady());
}

void Store::autosave_now() {
    if (auto saved = save(); !saved) {
        logging::logger("store")->error("Failed to save store \"{}\": {}", path_.string(),
                                        saved.error());
    }
}

// Sleeps until the save is due (a later change moves the time on), saves,
// and ends once nothing more is due. It holds the store only while awake.
asio::awaitable<void> Store::autosave_task(std::weak_ptr<Store> store,
                                           std::shared_ptr<runtime::Clock> clock) {
    for (;;) {
        std::optional<std::chrono::nanoseconds> wait;
        // The strong reference ends with this block, before the sleep, so a sleeping task does not
        // keep the store alive. If the store is gone, wait stays empty and the task ends.
        if (auto self = store.lock()) {
            wait = self->autosave_wait();
        }
        if (!wait) {
            co_return;
        }
        if (*wait > std::chrono::nanoseconds::zero()) {
            co_await clock->sleep_for(*wait);
            // Asks again after sleeping instead of saving at once. With a 100 ms delay and changes
            // at 0 and 60 ms, it wakes at 100, is told 60 more, and saves at 160.
            continue;
        }
        if (auto self = store.lock()) {
            self->autosave_now();
        }
    }
}

bool is_valid_store_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

Result<std::shared_ptr<Store>> StoreCollection::open(
    const std::string& name, std::optional<std::chrono::milliseconds> autosave) {
    // The name is joined to dir_ below, so it must be a single file name that cannot lead
    // elsewhere.
    if (!is_valid_store_name(name)) {
        return error("invalid store name \"" + name + "\"");
    }
    std::lock_guard lock(mutex_);
    // A store already open is returned as it is; the autosave argument then has no effect.
    if (auto found = stores_.find(name); found != stores_.end()) {
        return found->second;
    }
    const auto malformed =
        refuse_malformed_.contains(name) ? Store::Malformed::Refuse : Store::Malformed::MoveAside;
    auto store = Store::open(dir_ / name, autosave, malformed, clock_);
    // Failures are not remembered, so a later call tries the file again. The lock is held through
    // the load, which keeps two callers from opening the same file twice.
    if (store) {
        stores_.emplace(name, *store);
    }
    return store;
}

Result<std::shared_ptr<Store>> StoreCollection::open_setting_damaged_aside(
    const std::string& name, std::optional<std::chrono::milliseconds> autosave) {
    // Called before the lock is taken, because open() locks mutex_ itself. The gap between the two
    // is why the map is searched again below.
    auto opened = open(name, autosave);
    if (opened) {
        return opened;
    }
    std::lock_guard lock(mutex_);
    if (auto found = stores_.find(name); found != stores_.end()) {
        return found->second;  // opened meanwhile by another caller
    }
    const auto file = dir_ / name;
    auto aside = file;
    aside += ".corrupt";
    std::error_code failed;
    std::filesystem::rename(file, aside, failed);
    if (failed) {
        logging::logger("store")->error("Store file \"{}\" cannot be set aside: {}", file.string(),
                                        failed.message());
        // The file could not be moved, so the caller gets the first error and the file stays where
        // it was.
        return opened;
    }
    logging::logger("store")->warn("Store file \"{}\" set aside as \"{}\" ({}); opening it empty",
                                   file.string(), aside.string(), opened.error());
    // The file has just been moved away, so this normally finds none and starts empty. Refuse
    // matters if a malformed one has appeared since: MoveAside would rename it over the copy just
    // set aside.
    auto store = Store::open(file, autosave, Store::Malformed::Refuse, clock_);
    if (store) {
        stores_.emplace(name, *store);
    }
    return store;
}

// Takes effect when open() next loads this name, so call it first; a store already open is not
// touched.
void StoreCollection::refuse_malformed(const std::string& name) {
    std::lock_guard lock(mutex_);
    refuse_malformed_.insert(name);
}

// Looks among the open stores and never loads a file; null means the name has not been opened.
std::shared_ptr<Store> StoreCollection::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = stores_.find(name);
    return found == stores_.end() ? nullptr : found->second;
}

}  // namespace velmora::store
