#pragma once
// Routes the page's calls: checks where they come from, applies the access
// grants to plugin commands, and hands the rest to the native commands.

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "context/acl.hpp"
#include "shell/reply.hpp"

namespace velmora::shell {

// One call as it arrives from the page.
struct IpcRequest {
    std::string origin;  // origin of the frame that sent it
    std::string token;   // the bridge's secret, known only to the injected script
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};

// A plugin command; runs on the main thread and answers through `reply`
// (now or later, from any thread).
using PluginCommand = std::function<void(const nlohmann::json& args, const Reply& reply)>;

// The program's own commands (names without "plugin:"). Called on the main
// thread; must not block: hand the work off and answer through `reply`.
using CommandHandler =
    std::function<void(const std::string& name, nlohmann::json args, const Reply& reply)>;

class IpcBridge {
  public:
    IpcBridge(const context::Authority& authority, std::string page_origin, std::string token,
              context::Caller caller);

    void add_plugin_command(const std::string& key, PluginCommand command);
    void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

    void handle(const IpcRequest& request, const Reply& reply) const;

    const std::string& token() const { return token_; }
    const std::string& page_origin() const { return page_origin_; }

  private:
    const context::Authority& authority_;
    const std::string page_origin_;
    const std::string token_;
    const context::Caller caller_;
    std::map<std::string, PluginCommand> plugin_commands_;
    CommandHandler commands_;
};

// Reads one message of the injected script: {"cmd", "token"?, "args"?,
// "frame": {"origin", "top"}}. The request's origin is the posting frame's
// when that is the top frame with the web view's origin `view_origin`, and
// otherwise a description that no page origin equals. Errors: "malformed
// call", or the refusal of a value nested too deep (which is refused before
// anything reads it through).
Result<IpcRequest> parse_ipc_message(const std::string& text, const std::string& view_origin);

// "scheme://host[:port]" of a URL, or empty when it has none.
std::string origin_of(const std::string& url);

}  // namespace velmora::shell
