#pragma once
// The web-view application: one GTK application (single instance over the
// session bus), window "main" showing the embedded page, the page's bridge,
// plugins, shared state and the set-up step.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "context/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"
#include "store/store.hpp"

// GTK's own struct tags, declared as GTK's headers do, so this header need
// not pull them in.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkApplication GtkApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;
// NOLINTEND(bugprone-reserved-identifier)

namespace velmora::shell {

class MainWindow;
class ShellHandle;

// The page's own address space.
inline constexpr const char* kPageScheme = "velmora-app";
inline constexpr const char* kPageOrigin = "velmora-app://localhost";

// The arguments and working folder of one launch of the program.
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};
using LaunchHook = std::function<void(const Launch&)>;

class AppShell;
using SetupStep = std::function<Status(AppShell&)>;

class AppShell {
  public:
    explicit AppShell(context::AppContext context);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Building, before run().
    void add_plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    void manage(std::shared_ptr<T> value) {
        state_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        auto found = state_.find(std::type_index(typeid(T)));
        return found == state_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(found->second);
    }
    void set_setup(SetupStep step) { setup_ = std::move(step); }
    void set_command_handler(CommandHandler handler);

    // Runs the application until it quits; answers the exit status.
    int run(int argc, char** argv);
    bool restart_requested() const { return restart_requested_; }

    // For plugins and the set-up step (main thread).
    const context::AppContext& context() const { return context_; }
    EventHub& events() { return events_; }
    IpcBridge& bridge() { return bridge_; }
    ResourceTable& resources() { return resources_; }
    Result<std::shared_ptr<store::StoreCollection>> stores();
    std::shared_ptr<shell::AppHandle> handle() const;
    const std::vector<std::string>& plugin_names() const { return plugin_names_; }
    bool automation() const { return automation_; }

    void on_first_launch(LaunchHook hook) { first_launch_hooks_.push_back(std::move(hook)); }
    void on_second_launch(LaunchHook hook) { second_launch_hooks_.push_back(std::move(hook)); }
    // Opens an outside link with the system (set by the opener plugin).
    void set_external_opener(std::function<Status(const std::string&)> open) {
        external_opener_ = std::move(open);
    }
    Status open_external(const std::string& url) const;

    // Asks the window system to give window "main" the focus; false when
    // there is no such window.
    bool focus_main_window();
    void request_restart();
    void quit();

  private:
    int on_command_line(GApplicationCommandLine* command_line);
    Status start_primary(const Launch& launch);

    context::AppContext context_;
    EventHub events_;
    IpcBridge bridge_;
    ResourceTable resources_;
    std::shared_ptr<ShellHandle> handle_;  // detached when the shell goes
    std::shared_ptr<store::StoreCollection> stores_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::string> plugin_names_;
    std::unordered_map<std::type_index, std::any> state_;
    SetupStep setup_;
    std::vector<LaunchHook> first_launch_hooks_;
    std::vector<LaunchHook> second_launch_hooks_;
    std::function<Status(const std::string&)> external_opener_;

    GtkApplication* app_ = nullptr;
    std::unique_ptr<MainWindow> window_;
    bool started_ = false;
    bool automation_ = false;
    bool restart_requested_ = false;
    int exit_status_ = 0;
};

// A random secret for the page bridge (hex).
std::string random_token();

}  // namespace velmora::shell
