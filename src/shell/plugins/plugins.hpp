#pragma once
// The shell's plugins, each made by name, and the core commands (app,
// event, resources) every page gets.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell {
class AppShell;
}

namespace velmora::shell::plugins {

// A plugin given by its name and what it registers.
class SimplePlugin : public Plugin {
  public:
    SimplePlugin(std::string name, std::function<Status(AppShell&)> init)
        : name_(std::move(name)), init_(std::move(init)) {}
    std::string name() const override { return name_; }
    Status init(AppShell& shell) override { return init_(shell); }

  private:
    std::string name_;
    std::function<Status(AppShell&)> init_;
};

// Core modules: "plugin:app|...", "plugin:event|...", "plugin:resources|close".
void register_core_commands(AppShell& shell);

std::unique_ptr<Plugin> single_instance();
std::unique_ptr<Plugin> opener();
std::unique_ptr<Plugin> deep_link();
std::unique_ptr<Plugin> shell_commands();
std::unique_ptr<Plugin> os();
std::unique_ptr<Plugin> store();
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> log();
std::unique_ptr<Plugin> fs();

// The opener's rule: https, mailto: and tel: anywhere; http only to the
// loopback host; the grants' URL patterns must match too. Refused with
// "Not allowed to open url <url>".
Status check_open_url(const std::string& url, const std::vector<std::string>& allowed_patterns);

// The arguments of a launch that are URLs of one of `schemes`.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// A text argument of a plugin command.
Result<std::string> string_arg(const nlohmann::json& args, const char* key, const char* command);
Result<std::uint64_t> number_arg(const nlohmann::json& args, const char* key, const char* command);

}  // namespace velmora::shell::plugins
