// The key-value store for the page: stores opened by file name in the app's
// data directory, held by resource id, shared with the native side.

#include <memory>

#include "shell/app_shell.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

using store::Json;

constexpr const char* kChangeEvent = "store://change";

// One open handle of the page; closing it stops its change events.
class StoreResource : public Resource {
  public:
    // Shares ownership, so the store stays alive as long as a handle refers to it.
    explicit StoreResource(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
    // The listener goes before store_ is released. Without this, a store still held elsewhere
    // would keep emitting events for a closed resource id.
    ~StoreResource() override {
        if (listener_ != 0) {
            store_->remove_listener(listener_);
        }
    }
    // Call this once per handle: a second call would overwrite listener_ and leave the first
    // listener registered. The listener holds `events` by reference, so the hub must outlive it,
    // while `name` and `rid` are copies. An empty change.value is sent as value null with exists
    // false, which keeps it distinct from a stored null, sent with exists true.
    void report_changes(EventHub& events, const std::string& name, std::uint32_t rid) {
        listener_ = store_->on_change([&events, name, rid](const store::Change& change) {
            events.emit(kChangeEvent, {{"path", name},
                                       {"resourceId", rid},
                                       {"key", change.key},
                                       {"value", change.value.value_or(Json())},
                                       {"exists", change.value.has_value()}});
        });
    }
    store::Store& store() { return *store_; }

  private:
    std::shared_ptr<store::Store> store_;
    // Zero means that no listener is registered, so the destructor has nothing to remove.
    store::ListenerId listener_ = 0;
};

using StoreCommand = std::function<Result<nlohmann::ordered_json>(store::Store&, const Json& args)>;

// Each call makes a new handle with its own id and listener, even for a store that is already
// open. Two handles on one store therefore each emit an event for a change, told apart by
// resourceId.
std::uint32_t open_resource(AppShell& shell, const std::string& name,
                            std::shared_ptr<store::Store> store) {
    auto resource = std::make_shared<StoreResource>(std::move(store));
    const auto rid = shell.resources().add(resource);
    // Must follow add(), because the id it returns is part of every change event.
    resource->report_changes(shell.events(), name, rid);
    return rid;
}

// Wraps `body` with the steps shared by the commands that work on an open store: read "rid", find
// the handle, run the body and pass its value or error to the reply. `command` is kept as a bare
// pointer, so it must outlive the registration, as the string literals used here do.
void add_store_command(AppShell& shell, const char* command, StoreCommand body) {
    shell.bridge().add_plugin_command(
        std::string("plugin:store|") + command,
        [&shell, command, body = std::move(body)](const Json& args, const Reply& reply) {
            auto rid = number_arg(args, "rid", command);
            if (!rid) {
                reply.reject(rid.error());
                return;
            }
            // number_arg admits only ids that fit 32 bits, so the cast keeps the value. The result
            // is null both for an unknown id and for a resource of another type.
            auto resource =
                shell.resources().get_as<StoreResource>(static_cast<std::uint32_t>(*rid));
            if (!resource) {
                reply.reject("resource id " + std::to_string(*rid) + " is invalid");
                return;
            }
            // The local shared pointer keeps the handle and its store alive until the body
            // returns, even if the id is closed meanwhile.
            reply.answer(body(resource->store(), args));
        });
}

Result<std::string> key_arg(const Json& args, const char* command) {
    return string_arg(args, "key", command);
}

nlohmann::ordered_json ordered(const Json& value) {
    return nlohmann::ordered_json(value);
}

void add_value_commands(AppShell& shell) {
    add_store_command(shell, "get",
                      [](store::Store& s, const Json& args) -> Result<nlohmann::ordered_json> {
                          auto key = key_arg(args, "get");
                          if (!key)
                              return error(key.error());
                          auto value = s.get(*key);
                          // The answer is a pair of value and presence: a missing key gives [null,
                          // false], a key holding null gives [null, true].
                          return nlohmann::ordered_json::array(
                              {ordered(value.value_or(Json())), value.has_value()});
                      });
    add_store_command(shell, "set",
                      [](store::Store& s, const Json& args) -> Result<nlohmann::ordered_json> {
                          auto key = key_arg(args, "set");
                          if (!key)
                              return error(key.error());
                          // A call without "value" is not refused; it stores null under the key.
                          s.set(*key, args.value("value", Json()));
                          return nlohmann::ordered_json();
                      });
    add_store_command(shell, "has",
                      [](store::Store& s, const Json& args) -> Result<nlohmann::ordered_json> {
                          auto key = key_arg(args, "has");
                          if (!key)
                              return error(key.error());
                          return nlohmann::ordered_json(s.has(*key));
                      });
    add_store_command(shell, "delete",
                      [](store::Store& s, const Json& args) -> Result<nlohmann::ordered_json> {
                          auto key = key_arg(args, "delete");
                          if (!key)
                              return error(key.error());
                          return nlohmann::ordered_json(s.remove(*key));
                      });
}

void add_whole_store_commands(AppShell& shell) {
    auto clear = [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
        s.clear();
        return nlohmann::ordered_json();
    };
    add_store_command(shell, "clear", clear);
    add_store_command(shell, "reset", clear);  // stores have no defaults: reset empties
    add_store_command(shell, "keys",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          return nlohmann::ordered_json(s.keys());
                      });
    add_store_command(shell, "values",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          // Starts as an explicit array, since a default-made JSON value is null
                          // and an empty store would then answer null instead of [].
                          nlohmann::ordered_json out = nlohmann::ordered_json::array();
                          for (const auto& value : s.values())
                              out.push_back(ordered(value));
                          return out;
                      });
    add_store_command(shell, "entries",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          nlohmann::ordered_json out = nlohmann::ordered_json::array();
                          // Each entry becomes a two-element array, such as ["volume", 5], so the
                          // store's own order of entries is kept.
                          for (const auto& [key, value] : s.entries())
                              out.push_back({key, ordered(value)});
                          return out;
                      });
    add_store_command(shell, "length",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          return nlohmann::ordered_json(s.length());
                      });
    add_store_command(shell, "reload",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          if (auto done = s.reload(); !done)
                              return error(done.error());
                          return nlohmann::ordered_json();
                      });
    add_store_command(shell, "save",
                      [](store::Store& s, const Json&) -> Result<nlohmann::ordered_json> {
                          if (auto done = s.save(); !done)
                              return error(done.error());
                          return nlohmann::ordered_json();
                      });
}

// "load" opens (or reuses) a store; "get_store" only finds an open one.
void add_open_commands(AppShell& shell, std::shared_ptr<store::StoreCollection> stores) {
    shell.bridge().add_plugin_command(
        "plugin:store|load", [&shell, stores](const Json& args, const Reply& reply) {
            auto name = string_arg(args, "path", "load");
            if (!name) {
                reply.reject(name.error());
                return;
            }
            const Json options = args.value("options", Json::object());
            // A delay in milliseconds, up to an hour; a value that is no number
            // leaves the store's own.
            const bool has_autosave = options.is_object() && options.contains("autoSave") &&
                                      options["autoSave"].is_number();
            // A number is checked strictly: 250 passes, while 1.5, -1 and 3600001 refuse the whole
            // load. When autoSave is missing or is no number, such as false, an empty object is
            // passed; the fallback 0 comes back and goes unused, because has_autosave is false.
            // This runs before the store is opened, so a refused delay opens nothing.
            auto autosave = integer_arg(has_autosave ? options : Json::object(), "autoSave", "load",
                                        0, 3'600'000, 0);
            if (!autosave) {
                reply.reject(autosave.error());
                return;
            }
            auto store = stores->open(*name);
            if (!store) {
                reply.reject(store.error());
                return;
            }
            // The delay belongs to the store and not to the handle, so it also applies to other
            // holders of the same store.
            if (has_autosave) {
                (*store)->set_autosave(std::chrono::milliseconds(*autosave));
            }
            reply.resolve(open_resource(shell, *name, *store));
        });
    shell.bridge().add_plugin_command(
        "plugin:store|get_store", [&shell, stores](const Json& args, const Reply& reply) {
            auto name = string_arg(args, "path", "get_store");
            if (!name) {
                reply.reject(name.error());
                return;
            }
            auto store = stores->find(*name);
            // A store that is not open is no error: the page gets null and no resource id is used
            // up.
            reply.resolve(store ? nlohmann::ordered_json(open_resource(shell, *name, store))
                                : nlohmann::ordered_json());
        });
}

}  // namespace

// Registers the store commands once the shell's collection is available. If that fails, init
// returns the error before any command exists. The handlers keep `shell` by reference and so rely
// on it outliving them, while the two opening commands share ownership of the collection.
std::unique_ptr<Plugin> store() {
    return std::make_unique<SimplePlugin>("store", [](AppShell& shell) -> Status {
        auto stores = shell.stores();
        if (!stores) {
            return error(stores.error());
        }
        add_open_commands(shell, *stores);
        add_value_commands(shell);
        add_whole_store_commands(shell);
        return {};
    });
}

}  // namespace velmora::shell::plugins
