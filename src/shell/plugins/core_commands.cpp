/*
 * Registers the built-in commands for program facts, events and resources on the shell's bridge.
 * The fact commands answer with a value copied at registration; the others check their arguments,
 * reject with the reader's error text, or act on the event hub or the resource table and resolve.
 * They keep references to those two objects, which must therefore outlive the registered commands.
 */
#include "shell/app_shell.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {

void register_core_commands(AppShell& shell) {
    auto& bridge = shell.bridge();
    const auto& config = shell.context().config;
    auto constant = [](nlohmann::ordered_json value) {
        return [value](const nlohmann::json&, const Reply& reply) { reply.resolve(value); };
    };
    bridge.add_plugin_command("plugin:app|version", constant(config.version));
    bridge.add_plugin_command("plugin:app|name", constant(config.product_name));
    bridge.add_plugin_command("plugin:app|identifier", constant(config.identifier));
    bridge.add_plugin_command("plugin:app|shell_version", constant(config.version));

    EventHub& events = shell.events();
    bridge.add_plugin_command("plugin:event|listen",
                              [&events](const nlohmann::json& args, const Reply& reply) {
                                  auto event = string_arg(args, "event", "listen");
                                  auto handler = number_arg(args, "handler", "listen");
                                  if (!event || !handler) {
                                      reply.reject(!event ? event.error() : handler.error());
                                  } else if (!is_valid_event_name(*event)) {
                                      reply.reject("invalid event name " + *event);
                                  } else {
                                      events.listen(*event, *handler);
                                      // The page's own handler id doubles as the event id, so the
                                      // script can later drop its handler by the eventId it sends
                                      // with unlisten.
                                      reply.resolve(*handler);
                                  }
                              });
    bridge.add_plugin_command("plugin:event|unlisten",
                              [&events](const nlohmann::json& args, const Reply& reply) {
                                  auto id = number_arg(args, "eventId", "unlisten");
                                  if (!id) {
                                      reply.reject(id.error());
                                      return;
                                  }
                                  events.unlisten(*id);
                                  reply.resolve(nullptr);
                              });
    // Both emit commands share this body and differ in the name used in argument errors. `command`
    // is kept as a bare pointer, so it needs a string literal or other lasting text.
    auto emit = [&events](const char* command) {
        return [&events, command](const nlohmann::json& args, const Reply& reply) {
            auto event = string_arg(args, "event", command);
            if (!event || !is_valid_event_name(*event)) {
                reply.reject(!event ? event.error() : "invalid event name " + *event);
                return;
            }
            // string_arg has already shown args to be an object, which value() requires; without a
            // payload the event carries null.
            events.emit(*event, nlohmann::ordered_json(args.value("payload", nlohmann::json())));
            reply.resolve(nullptr);
        };
    };
    bridge.add_plugin_command("plugin:event|emit", emit("emit"));
    bridge.add_plugin_command("plugin:event|emit_to", emit("emit_to"));

    ResourceTable& resources = shell.resources();
    bridge.add_plugin_command(
        "plugin:resources|close", [&resources](const nlohmann::json& args, const Reply& reply) {
            // number_arg keeps the id below 2^32, so the cast to 32 bits loses nothing.
            auto rid = number_arg(args, "rid", "close");
            if (!rid) {
                reply.reject(rid.error());
            } else if (!resources.close(static_cast<std::uint32_t>(*rid))) {
                reply.reject("resource id " + std::to_string(*rid) + " is invalid");
            } else {
                reply.resolve(nullptr);
            }
        });
}

}  // namespace velmora::shell::plugins
