#pragma once
// The shell's plugins, each made by name, and the core commands (app,
// event, resources) every page gets.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
// "plugin:process|restart": when `can_restart` fails, the call is refused
// with its text and the program goes on; else the program restarts.
std::unique_ptr<Plugin> process(std::function<Status()> can_restart = {});
std::unique_ptr<Plugin> log();
std::unique_ptr<Plugin> fs();

// The opener's rule: https, mailto: and tel: anywhere; http only to the
// loopback host; the grants' URL patterns must match too. Refused with
// "Not allowed to open url <url>".
Status check_open_url(const std::string& url, const std::vector<std::string>& allowed_patterns);

// The arguments of a launch that are URLs of one of `schemes`.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// What the program reads of a "velmora:" link: the state of a provider
// sign-in, or why the link is not a sign-in link (`refusal` not empty).
struct SignInLink {
    std::string state;
    std::string refusal;
};
inline constexpr std::string_view kSignInHost = "auth";
SignInLink read_sign_in_link(const std::string& url);

// The states of the provider sign-ins this run started: random, each taken
// at most once, gone after a few minutes. Kept in memory only, so a state of
// another run never matches.
class SignInStates {
  public:
    static constexpr std::chrono::minutes kSignInStateLifetime{5};
    static constexpr std::size_t kMaxOpen = 4;

    std::string begin(std::chrono::steady_clock::time_point now);
    // True once for a state begin() made that has not expired.
    bool take(const std::string& state, std::chrono::steady_clock::time_point now);

  private:
    struct Open {
        std::string state;
        std::chrono::steady_clock::time_point expires;
    };
    void drop_expired(std::chrono::steady_clock::time_point now);
    std::vector<Open> open_;
};

// A text argument of a plugin command.
Result<std::string> string_arg(const nlohmann::json& args, const char* key, const char* command);
// An id the page sends (resource, listener): a whole number that fits the
// 32 bits ids have here, so that no larger number wraps onto another id.
Result<std::uint64_t> number_arg(const nlohmann::json& args, const char* key, const char* command);
// A whole number from `min` to `max`; `fallback` when the key is absent.
// Anything else (a fraction, a number out of range, another type) is
// refused rather than converted.
Result<std::int64_t> integer_arg(const nlohmann::json& args, const char* key, const char* command,
                                 std::int64_t min, std::int64_t max, std::int64_t fallback);

}  // namespace velmora::shell::plugins
