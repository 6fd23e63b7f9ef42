// Plugins that act on launches of the program: single instance and deep links.

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "http/url.hpp"
#include "logging/logger.hpp"
#include "shell/app_shell.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

constexpr const char* kDeepLinkEvent = "deep-link://new-url";

bool starts_with_scheme(const std::string& arg, const std::string& scheme) {
    if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') {
        return false;
    }
    return std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// The page's sign-in page listens to this while it waits for a link, and to
// the refusal event, which carries no part of the refused link.
constexpr const char* kRefusedEvent = "deep-link://refused";

// Sign-in links: every link must belong to a sign-in this run started and
// arrive while the sign-in page waits for it; main thread only.
struct DeepLinks {
    std::vector<std::string> schemes;
    SignInStates states;
    std::vector<std::string> current;  // the last links handed to the page

    void arrived(AppShell& shell, const std::vector<std::string>& urls) {
        for (const auto& url : urls) {
            take(shell, url);
        }
    }

    void take(AppShell& shell, const std::string& url) {
        const auto link = read_sign_in_link(url);
        const bool known =
            link.refusal.empty() && states.take(link.state, std::chrono::steady_clock::now());
        const bool waiting = shell.events().listening(kDeepLinkEvent);
        if (known && waiting) {
            current = {url};
            shell.events().emit(kDeepLinkEvent, nlohmann::ordered_json::array({url}));
            return;
        }
        // Logged without its query: the code in it must not reach the log.
        const std::string reason = !link.refusal.empty() ? link.refusal
                                   : !known ? "no sign-in of this run waits for its state"
                                            : "the sign-in page is not waiting (signed in)";
        logging::logger("shell")->warn("refused the link {}: {}", http::redact_url(url), reason);
        if (waiting) {
            shell.events().emit(kRefusedEvent, nlohmann::ordered_json::object());
        }
    }
};

}  // namespace

SignInLink read_sign_in_link(const std::string& url) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr), &g_uri_unref);
    if (!uri) {
        return {{}, "not a link"};
    }
    const char* host = g_uri_get_host(uri.get());
    const std::string path = g_uri_get_path(uri.get());
    if (host == nullptr || std::string_view(host) != kSignInHost ||
        (!path.empty() && path != "/") || g_uri_get_userinfo(uri.get()) != nullptr ||
        g_uri_get_port(uri.get()) != -1) {
        return {{}, "not the sign-in address"};
    }
    const char* query = g_uri_get_query(uri.get());
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> params(
        query != nullptr ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr,
        &g_hash_table_unref);
    const auto* state =
        params ? static_cast<const char*>(g_hash_table_lookup(params.get(), "state")) : nullptr;
    if (state == nullptr || *state == '\0') {
        return {{}, "it carries no state"};
    }
    return {state, {}};
}

std::string SignInStates::begin(std::chrono::steady_clock::time_point now) {
    drop_expired(now);
    std::array<unsigned char, 32> bytes{};
    // getrandom never returns less than asked for up to 256 bytes.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();  // no randomness: no state could be trusted
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string state;
    for (const unsigned char b : bytes) {
        state.push_back(kHex[b >> 4]);
        state.push_back(kHex[b & 0xF]);
    }
    // A few sign-ins may be open at once (a second provider tried); the
    // oldest goes first.
    if (open_.size() >= kMaxOpen) {
        open_.erase(open_.begin());
    }
    open_.push_back({state, now + kSignInStateLifetime});
    return state;
}

bool SignInStates::take(const std::string& state, std::chrono::steady_clock::time_point now) {
    drop_expired(now);
    const auto found =
        std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.state == state; });
    if (found == open_.end()) {
        return false;
    }
    open_.erase(found);
    return true;
}

void SignInStates::drop_expired(std::chrono::steady_clock::time_point now) {
    std::erase_if(open_, [now](const Open& o) { return o.expires <= now; });
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const auto& scheme : schemes) {
            if (starts_with_scheme(args[i], scheme)) {
                urls.push_back(args[i]);
                break;
            }
        }
    }
    return urls;
}

std::unique_ptr<Plugin> single_instance() {
    return std::make_unique<SimplePlugin>("single-instance", [](AppShell& shell) -> Status {
        shell.on_second_launch([&shell](const Launch&) {
            if (!shell.focus_main_window()) {
                logging::logger("shell")->warn("second launch: window \"main\" does not exist");
            }
        });
        return {};
    });
}

std::unique_ptr<Plugin> deep_link() {
    return std::make_unique<SimplePlugin>("deep-link", [](AppShell& shell) -> Status {
        auto links = std::make_shared<DeepLinks>();
        links->schemes = shell.context().config.deep_link_schemes();
        // Every launch, the first and any later one, hands its URLs over;
        // nothing is held for later: a link the page does not wait for now
        // is refused.
        auto on_launch = [&shell, links](const Launch& launch) {
            links->arrived(shell, deep_links_in(launch.args, links->schemes));
        };
        shell.on_first_launch(on_launch);
        shell.on_second_launch(on_launch);
        // The page starts a provider sign-in with this: the state goes into
        // the provider address and must come back in the link.
        shell.bridge().add_plugin_command(
            "plugin:deep-link|begin_sign_in", [links](const nlohmann::json&, const Reply& reply) {
                reply.resolve(links->states.begin(std::chrono::steady_clock::now()));
            });
        shell.bridge().add_plugin_command(
            "plugin:deep-link|get_current", [links](const nlohmann::json&, const Reply& reply) {
                reply.resolve(links->current.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(links->current));
            });
        return {};
    });
}

}  // namespace velmora::shell::plugins
