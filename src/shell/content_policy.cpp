/*
 * Builds the policy text from script hashes and service addresses. Each http or https address is
 * cut to its origin, which is listed for requests and images and, in WebSocket form, for
 * connections. Fetches that no directive names fall back to default-src 'none', so a new kind of
 * resource stays blocked until it gets a directive here.
 */
#include "shell/content_policy.hpp"

#include <algorithm>

#include "context/build_settings.hpp"
#include "shell/ipc_bridge.hpp"

namespace velmora::shell {
namespace {

// Two addresses on the same host and port give one source, kept in first-seen order.
void add_once(std::vector<std::string>& list, std::string item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(std::move(item));
    }
}

std::string joined(const std::string& directive, const std::vector<std::string>& sources) {
    std::string text = directive;
    for (const auto& source : sources) {
        text += " " + source;
    }
    return text + ";";
}

}  // namespace

std::string content_policy(const std::vector<std::string>& script_hashes,
                           const std::vector<std::string>& addresses) {
    std::vector<std::string> origins;
    std::vector<std::string> sockets;  // the zone sync's WebSocket to the same hosts
    for (const auto& address : addresses) {
        const std::string origin = address.empty() ? std::string() : origin_of(address);
        // origin_of answers an empty string for an address it cannot parse, so that one is skipped
        // here as well and the policy is still built from the rest.
        if (!origin.starts_with("http://") && !origin.starts_with("https://")) {
            continue;
        }
        add_once(origins, origin);
        add_once(sockets, "ws" + origin.substr(4));
        // A build for the local service: its records may name it on another
        // port (tests run it on a free one).
        if (origin.starts_with("http://127.0.0.1:")) {
            add_once(origins, "http://127.0.0.1:*");
            add_once(sockets, "ws://127.0.0.1:*");
        }
    }
    std::vector<std::string> scripts{"'self'"};
    // The hashes go in unchanged, so they must arrive with their single quotes.
    scripts.insert(scripts.end(), script_hashes.begin(), script_hashes.end());
    std::vector<std::string> connect{"'self'"};
    connect.insert(connect.end(), origins.begin(), origins.end());
    connect.insert(connect.end(), sockets.begin(), sockets.end());
    // Images may come from the service origins, but the socket sources are left out, as no image
    // loads over them.
    std::vector<std::string> images{"'self'", "data:", "blob:"};
    images.insert(images.end(), origins.begin(), origins.end());
    // Styles: the page's libraries add <style> elements of their own.
    return "default-src 'none'; " + joined("script-src", scripts) + " " +
           joined("connect-src", connect) + " " + joined("img-src", images) +
           " style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:;"
           " frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none';"
           " base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string built_content_policy(const std::vector<std::string>& script_hashes) {
    return content_policy(
        script_hashes, {std::string(context::kPageApiBase), std::string(context::kPageSearchHost),
                        std::string(context::kPageImageHost), std::string(context::kPageSentryDsn),
                        std::string(context::kPageAnalyticsUrl)});
}

}  // namespace velmora::shell
