// Plugins that act on launches of the program: single instance and deep links.

#include <algorithm>
#include <cctype>
#include <memory>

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

// URLs wait here until the page listens for them; main thread only.
struct DeepLinks {
    std::vector<std::string> schemes;
    std::vector<std::string> current;  // the URLs of the latest launch
    std::vector<std::string> pending;

    void arrived(AppShell& shell, std::vector<std::string> urls) {
        if (urls.empty()) {
            return;
        }
        current = urls;
        pending.insert(pending.end(), urls.begin(), urls.end());
        deliver(shell);
    }
    void deliver(AppShell& shell) {
        if (pending.empty() || !shell.events().listening(kDeepLinkEvent)) {
            return;
        }
        shell.events().emit(kDeepLinkEvent, std::exchange(pending, {}));
    }
};

}  // namespace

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
        // Every launch, the first and any later one, hands its URLs over.
        auto on_launch = [&shell, links](const Launch& launch) {
            links->arrived(shell, deep_links_in(launch.args, links->schemes));
        };
        shell.on_first_launch(on_launch);
        shell.on_second_launch(on_launch);
        shell.events().on_listen([&shell, links](const std::string& event) {
            if (event == kDeepLinkEvent) {
                links->deliver(shell);
            }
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
