/*
 * Decides which URLs may leave the page for the system's default program, and registers the two
 * commands that ask for it. opener() binds the granted patterns to one function that runs
 * check_open_url and then launch, and gives it both to its own command and to the shell.
 * shell_commands() does no checking itself and passes the page's text to shell.open_external. A
 * refused check or a failed launch comes back as an error whose text rejects the page's call.
 */
#include <fnmatch.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/app_shell.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 0x7f must
    // arrive as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_loopback(std::string host) {
    host = lower(host);
    if (host == "localhost" || host == "::1" || host == "[::1]") {
        return true;
    }
    // Parses numeric addresses only and looks up no names, so every host name except "localhost"
    // gives null and counts as not loopback.
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        return false;
    }
    bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

// https, mailto: and tel: anywhere; http only to this machine.
bool scheme_allowed(const std::string& url) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
    if (!uri) {
        return false;
    }
    const std::string scheme = lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    if (scheme == "https") {
        // Text such as "https:page" parses without a host, so the scheme alone is not enough here.
        return host != nullptr && host[0] != '\0';
    }
    if (scheme == "http") {
        return host != nullptr && is_loopback(host);
    }
    return scheme == "mailto" || scheme == "tel";
}

bool has_control_characters(const std::string& url) {
    return std::any_of(url.begin(), url.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The message is copied before g_clear_error frees it; the returned error must not point into the
// GError.
Status launch(const std::string& url) {
    GError* failure = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) {
        std::string text = failure != nullptr ? failure->message : "unknown error";
        g_clear_error(&failure);
        return error("Failed to open url: " + text);
    }
    return {};
}

}  // namespace

Status check_open_url(const std::string& url, const std::vector<std::string>& allowed_patterns) {
    // With flags 0 a "*" also matches "/", so "a*c" covers "a/b/c". An empty pattern list matches
    // nothing and refuses every URL.
    const bool pattern_allows = std::any_of(
        allowed_patterns.begin(), allowed_patterns.end(),
        [&](const auto& pattern) { return fnmatch(pattern.c_str(), url.c_str(), 0) == 0; });
    // All three tests must pass: a pattern can narrow the built-in scheme rule but never widen it.
    if (!pattern_allows || has_control_characters(url) || !scheme_allowed(url)) {
        return error("Not allowed to open url " + url);
    }
    return {};
}

std::unique_ptr<Plugin> opener() {
    return std::make_unique<SimplePlugin>("opener", [](AppShell& shell) -> Status {
        const auto patterns = shell.context().authority.scope("opener").allow;
        // The patterns are captured by value because the function outlives this init call; later
        // changes to the grants do not reach it.
        auto open = [patterns](const std::string& url) -> Status {
            if (auto allowed = check_open_url(url, patterns); !allowed) {
                return allowed;
            }
            return launch(url);
        };
        shell.set_external_opener(open);
        shell.bridge().add_plugin_command("plugin:opener|open_url",
                                          [open](const nlohmann::json& args, const Reply& reply) {
                                              auto url = string_arg(args, "url", "open_url");
                                              if (!url) {
                                                  reply.reject(url.error());
                                                  return;
                                              }
                                              // `with` (a chosen program) is not offered: the
                                              // system's default opens it.
                                              if (auto opened = open(*url); !opened) {
                                                  reply.reject(opened.error());
                                                  return;
                                              }
                                              reply.resolve(nullptr);
                                          });
        return {};
    });
}

std::unique_ptr<Plugin> shell_commands() {
    return std::make_unique<SimplePlugin>("shell", [](AppShell& shell) -> Status {
        // `open` follows the opener's rules: no files, no programs.
        shell.bridge().add_plugin_command(
            "plugin:shell|open", [&shell](const nlohmann::json& args, const Reply& reply) {
                auto path = string_arg(args, "path", "open");
                if (!path) {
                    reply.reject(path.error());
                    return;
                }
                auto opened = shell.open_external(*path);
                // Both branches answer the call, so the page's promise settles whether or not the
                // URL was opened.
                opened ? reply.resolve(nullptr) : reply.reject(opened.error());
            });
        return {};
    });
}

}  // namespace velmora::shell::plugins
