/*
 * Builds the table of plugin commands the page may call and decides each call against it. The
 * static sets are expanded once per build_authority call into one grant per command key, and check
 * later looks up the full key and compares the caller's context and labels with the stored grants.
 * A key without an entry is refused, so a new plugin command stays closed until it is added to a
 * set.
 */
#include "context/acl.hpp"

#include <fnmatch.h>

#include <string_view>
#include <utility>

namespace velmora::context {
namespace {

// One permission set: the plugin it belongs to and the commands it allows.
struct PermissionSet {
    // Both fields view string literals, which live as long as the program; a view of a temporary
    // string would dangle in the static table.
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// The commands of each granted default set (and process:allow-restart).
const std::vector<PermissionSet>& granted_sets() {
    // Built on the first call and then shared; the language makes this initialisation thread-safe.
    static const std::vector<PermissionSet> sets = {
        {"app", {"identifier", "name", "version", "shell_version"}},
        {"deep-link", {"begin_sign_in", "get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log", "file_problem"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"restart"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"store",
         {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
          "reload", "reset", "save", "set", "values"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
    };
    return sets;
}

// An empty pattern list matches no label. fnmatch returns 0 for a match and nonzero both for a
// mismatch and for an error, so a pattern it cannot handle counts as no match. With flags 0, a
// star also matches slashes and a leading dot.
bool glob_matches(const std::vector<std::string>& patterns, const std::string& label) {
    for (const auto& pattern : patterns) {
        if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// The context must agree, and then either the window or the web view is enough. With a grant for
// window "main" and no web views, web view "side" in window "main" passes, but web view "main" in
// window "other" does not.
bool matches(const std::vector<Grant>& grants, const Caller& caller) {
    for (const auto& grant : grants) {
        if (grant.context == caller.context && (glob_matches(grant.windows, caller.window) ||
                                                glob_matches(grant.webviews, caller.webview))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A matching deny entry wins over any allow entry. The command must be the whole key:
// "plugin:process|restart" can be found, a bare "restart" cannot.
Status Authority::check(const std::string& command, const Caller& caller) const {
    auto denied = denied_.find(command);
    bool refused = denied != denied_.end() && matches(denied->second, caller);
    auto allowed = allowed_.find(command);
    // The end test has to come before matches, which reads the entry behind the iterator.
    if (refused || allowed == allowed_.end() || !matches(allowed->second, caller)) {
        return error("Command " + command + " not allowed by ACL");
    }
    return {};
}

ScopeValues Authority::scope(const std::string& plugin) const {
    // Uses find because operator[] would insert an entry and cannot be called in a const method.
    auto found = scopes_.find(plugin);
    return found == scopes_.end() ? ScopeValues{} : found->second;
}

Result<Authority> build_authority() {
    Authority authority;
    // The web view list is empty, so this grant can match through the window label alone, and only
    // for local pages.
    const Grant main_window{ExecutionContext::Local, {"main"}, {}};
    for (const auto& set : granted_sets()) {
        for (auto command : set.commands) {
            // The plugin name keeps equal command names apart: "get" gives both "plugin:menu|get"
            // and "plugin:store|get".
            std::string key = "plugin:" + std::string(set.plugin) + "|" + std::string(command);
            authority.allowed_[key].push_back(main_window);
        }
    }
    authority.scopes_["fs"] = {};
    // The first list is allow, the second deny.
    authority.scopes_["opener"] = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    return authority;
}

}  // namespace velmora::context
