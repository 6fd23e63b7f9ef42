/*
 * Turns text posted by the page into a command call and answers it through a Reply.
 * parse_ipc_message checks the shape of the message and records where it came from, but leaves the
 * decision to handle, which compares origin and token before it looks at the command. Names
 * starting with "plugin:" then go through the authority to their registered command, and the
 * others go to the single command handler.
 */
#include "shell/ipc_bridge.hpp"

#include <glib.h>

#include <memory>

#include "jsonio/bounded_parse.hpp"
#include "logging/logger.hpp"

namespace velmora::shell {
namespace {

std::string not_found(const std::string& cmd) {
    return "Command " + cmd + " not found";
}

}  // namespace

IpcBridge::IpcBridge(const context::Authority& authority, std::string page_origin,
                     std::string token, context::Caller caller)
    : authority_(authority),
      page_origin_(std::move(page_origin)),
      token_(std::move(token)),
      caller_(std::move(caller)) {}

// The key is the full command name with its "plugin:" prefix, as handle looks it up unstripped;
// adding a key again replaces the earlier command.
void IpcBridge::add_plugin_command(const std::string& key, PluginCommand command) {
    plugin_commands_[key] = std::move(command);
}

void IpcBridge::handle(const IpcRequest& request, const Reply& reply) const {
    // Only the program's own page, through the injected script, may call.
    if (request.origin != page_origin_ || request.token != token_) {
        logging::logger("shell")->warn("refused a call of {} from origin {}", request.cmd,
                                       request.origin);
        reply.reject("IPC from origin " + request.origin + " is not allowed");
        return;
    }
    try {
        if (request.cmd.starts_with("plugin:")) {
            // Permission comes before the lookup, so a command the authority denies gets its error
            // whether or not it is registered.
            if (auto allowed = authority_.check(request.cmd, caller_); !allowed) {
                reply.reject(allowed.error());
                return;
            }
            auto found = plugin_commands_.find(request.cmd);
            if (found == plugin_commands_.end()) {
                reply.reject(not_found(request.cmd));
                return;
            }
            found->second(request.args, reply);
            return;
        }
        if (!commands_) {
            reply.reject(not_found(request.cmd));
            return;
        }
        commands_(request.cmd, request.args, reply);
    } catch (const std::exception& e) {
        // Turns a throw during the call itself into a rejection, so the page gets an answer; work
        // a command finishes later must report its own failures.
        logging::logger("shell")->error("command {} failed: {}", request.cmd, e.what());
        reply.reject(e.what());
    }
}

namespace {

// The origin of the frame that posted, as the injected script saw it when the
// frame's document started: refused (described, for the log) unless it is
// the top frame showing the web view's own document.
std::string posting_origin(const nlohmann::json& message, const std::string& view_origin) {
    const auto frame = message.find("frame");
    // The null default makes a missing origin fail is_string() instead of throwing.
    if (frame == message.end() || !frame->is_object() ||
        !frame->value("origin", nlohmann::json()).is_string()) {
        return "(no frame)";
    }
    const auto origin = (*frame)["origin"].get<std::string>();
    // A frame that does not say it is the top one counts as a subframe. The added text also keeps
    // the result from equalling the page's origin, so handle refuses the call and logs the reason.
    if (frame->value("top", false) != true) {
        return origin + " (a subframe)";
    }
    if (origin != view_origin) {
        return origin + " (not the window's " + view_origin + ")";
    }
    return origin;
}

}  // namespace

Result<IpcRequest> parse_ipc_message(const std::string& text, const std::string& view_origin) {
    auto message = jsonio::parse_bounded(text);
    // Text nested too deeply keeps the parser's own error; other parse failures share the
    // "malformed call" answer below.
    if (!message && jsonio::nested_deeper_than(text)) {
        return error(message.error());
    }
    if (!message || !message->is_object() || !message->value("cmd", nlohmann::json()).is_string()) {
        return error("malformed call");
    }
    IpcRequest request;
    request.origin = posting_origin(*message, view_origin);
    const auto token = message->find("token");
    // A missing or non-string token becomes an empty one and is left for handle to compare.
    request.token = token != message->end() && token->is_string() ? token->get<std::string>() : "";
    request.cmd = (*message)["cmd"].get<std::string>();
    // A call without arguments gets an empty object, so commands can look up keys in it.
    request.args = message->value("args", nlohmann::json::object());
    return request;
}

std::string origin_of(const std::string& url) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
    if (!uri || g_uri_get_host(uri.get()) == nullptr) {
        return {};
    }
    std::string origin =
        std::string(g_uri_get_scheme(uri.get())) + "://" + g_uri_get_host(uri.get());
    // GLib answers -1 when the URL names no port, and the origin then carries none.
    if (int port = g_uri_get_port(uri.get()); port > 0) {
        origin += ":" + std::to_string(port);
    }
    return origin;
}

}  // namespace velmora::shell
