// Plugins with small, fixed answers: OS facts, process restart, the page's
// log lines with the log file's problem, and the file system (which has no
// allowed path).

#include <memory>

#include "logging/log_setup.hpp"
#include "logging/logger.hpp"
#include "shell/app_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugins/os_info.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {

// Reads the facts once at init and registers one command per key, each answering with its own
// stored copy. Later changes to the environment do not alter the answers.
std::unique_ptr<Plugin> os() {
    return std::make_unique<SimplePlugin>("os", [](AppShell& shell) -> Status {
        const auto info = os_info();
        // Every key here must exist in os_info(): `info` is const, and operator[] on a const JSON
        // object must not be given a missing key.
        for (const char* key :
             {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}) {
            nlohmann::ordered_json value = info[key];
            shell.bridge().add_plugin_command(
                std::string("plugin:os|") + key,
                [value](const nlohmann::json&, const Reply& reply) { reply.resolve(value); });
        }
        return {};
    });
}

// `can_restart` may be empty, which means nothing stands in the way. It is asked at each call, not
// at init, so it can refuse now and agree later.
std::unique_ptr<Plugin> process(std::function<Status()> can_restart) {
    return std::make_unique<SimplePlugin>("process", [can_restart](AppShell& shell) -> Status {
        shell.bridge().add_plugin_command(
            "plugin:process|restart",
            [&shell, can_restart](const nlohmann::json&, const Reply& reply) {
                logging::logger("shell")->info("restart requested by the page");
                if (auto possible = can_restart ? can_restart() : Status{}; !possible) {
                    logging::logger("shell")->error("Restart refused: {}", possible.error());
                    reply.reject(possible.error());
                    return;
                }
                // The call is answered before the restart is posted, so the page's promise is
                // settled first. The restart is posted instead of being run inside this handler.
                reply.resolve(nullptr);
                post_to_main([&shell] { shell.request_restart(); });
            });
        return {};
    });
}

std::unique_ptr<Plugin> log() {
    return std::make_unique<SimplePlugin>("log", [](AppShell& shell) -> Status {
        shell.bridge().add_plugin_command(
            "plugin:log|log", [](const nlohmann::json& args, const Reply& reply) {
                auto message = string_arg(args, "message", "log");
                // Levels of the page: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
                auto level = integer_arg(args, "level", "log", 1, 5, 3);
                // Both arguments are read before either is judged; when both are bad, the
                // message's error is the one reported. A missing level is no error and counts as
                // 3, info.
                if (!message || !level) {
                    reply.reject(!message ? message.error() : level.error());
                    return;
                }
                static constexpr spdlog::level::level_enum kLevels[] = {
                    spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                    spdlog::level::warn, spdlog::level::err};
                // integer_arg keeps the level within 1 to 5, so the index stays within 0 to 4:
                // level 4 reads kLevels[3], warn. The text goes in as an argument of "{}", so
                // braces in it are not taken as format fields.
                logging::logger("webview")->log(kLevels[*level - 1], "{}", *message);
                reply.resolve(nullptr);
            });
        // Why the program writes no log file (null when it does): the page
        // reads it once at start and tells the venue.
        shell.bridge().add_plugin_command(
            "plugin:log|file_problem", [](const nlohmann::json&, const Reply& reply) {
                // Asked at each call, so the answer reflects the state at that time and not at
                // init.
                const auto problem = logging::file_problem();
                reply.resolve(problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(problem));
            });
        return {};
    });
}

// Registers the reading commands only to refuse them, so the page gets a clear error naming the
// path.
std::unique_ptr<Plugin> fs() {
    return std::make_unique<SimplePlugin>("fs", [](AppShell& shell) -> Status {
        // The grants give the file system an empty scope: no path is allowed.
        for (const char* command : {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                    "read_text_file_lines", "read_text_file_lines_next"}) {
            shell.bridge().add_plugin_command(std::string("plugin:fs|") + command,
                                              [](const nlohmann::json& args, const Reply& reply) {
                                                  // The path is used only in the error text. The type
                                                  // checks keep a missing or non-text path from
                                                  // throwing; it then reads as empty.
                                                  const auto path =
                                                      args.is_object() && args.contains("path") &&
                                                              args["path"].is_string()
                                                          ? args["path"].get<std::string>()
                                                          : std::string();
                                                  reply.reject("forbidden path: " + path);
                                              });
        }
        return {};
    });
}

}  // namespace velmora::shell::plugins
