#include "shell/app_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "context/app_dirs.hpp"
#include "logging/logger.hpp"
#include "shell/content_policy.hpp"
#include "shell/ipc_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/plugins/os_info.hpp"

namespace velmora::shell {
namespace {

// A termination request (the session ending, a service manager, Ctrl+C)
// quits like closing the window: the program then stops its workers, saves
// its stores and flushes its log. Answers the sources to remove once the
// loop has ended (a second request then ends the process at once).
std::vector<guint> quit_on_termination(GApplication* app) {
    std::vector<guint> sources;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sources.push_back(g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                logging::logger("shell")->info("Termination requested: quitting");
                g_application_quit(G_APPLICATION(data));
                return G_SOURCE_CONTINUE;
            },
            app));
    }
    return sources;
}

}  // namespace

// What the native workers see of the application. Workers may outlive the
// shell (the orchestrator still emits while a restart tears the shell down):
// once the shell is gone, emitting does nothing.
class ShellHandle : public AppHandle {
  public:
    explicit ShellHandle(EventHub& events) : events_(&events) {}
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        if (events_ != nullptr) {
            events_->emit(event, payload);
        }
    }
    Result<std::filesystem::path> local_data_dir() const override {
        return context::app_local_data_dir();
    }
    // Called by the shell as it goes; waits for an emit in progress.
    void detach() {
        std::lock_guard lock(mutex_);
        events_ = nullptr;
    }

  private:
    std::mutex mutex_;
    EventHub* events_;  // guarded by mutex_; null once the shell is gone
};

namespace {

bool has_session_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && bus[0] != '\0';
}

Result<std::string> web_view_dir(Result<std::filesystem::path> base) {
    if (!base) {
        return error(base.error());
    }
    return (*base / "webview").string();
}

// A restart starts the new process at once: give up the single-instance name
// on the session bus first, or the new process would hand its launch over to
// this one as a second launch and exit.
void release_instance(GApplication* app) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (bus == nullptr || id == nullptr) {
        return;
    }
    GError* failure = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &failure);
    if (answer != nullptr) {
        g_variant_unref(answer);
    } else {
        logging::logger("shell")->warn("cannot release the single-instance name: {}",
                                       failure != nullptr ? failure->message : "unknown error");
        g_clear_error(&failure);
    }
}

}  // namespace

std::string random_token() {
    unsigned char bytes[24];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        }
    }
    std::string hex;
    for (unsigned char b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

AppShell::AppShell(context::AppContext context)
    : context_(std::move(context)),
      events_(post_to_main),
      bridge_(context_.authority, kPageOrigin, random_token(),
              context::Caller{"main", "main", context::ExecutionContext::Local}),
      handle_(std::make_shared<ShellHandle>(events_)) {}

AppShell::~AppShell() {
    handle_->detach();
    window_.reset();
    if (app_ != nullptr) {
        g_object_unref(app_);
    }
}

std::shared_ptr<shell::AppHandle> AppShell::handle() const {
    return handle_;
}

void AppShell::add_plugin(std::unique_ptr<Plugin> plugin) {
    plugin_names_.push_back(plugin->name());
    plugins_.push_back(std::move(plugin));
}

void AppShell::set_command_handler(CommandHandler handler) {
    bridge_.set_command_handler(std::move(handler));
}

Result<std::shared_ptr<store::StoreCollection>> AppShell::stores() {
    if (!stores_) {
        auto dir = context::app_data_dir();
        if (!dir) {
            return error("cannot resolve the app data directory: " + dir.error());
        }
        stores_ = std::make_shared<store::StoreCollection>(*dir);
    }
    return stores_;
}

int AppShell::run(int argc, char** argv) {
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!has_session_bus()) {
        logging::logger("shell")->info("no session bus: running as a lone instance");
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    auto make_app = [this](GApplicationFlags app_flags) {
        app_ = gtk_application_new(context_.config.identifier.c_str(), app_flags);
        g_signal_connect(
            app_, "command-line",
            G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) {
                return static_cast<AppShell*>(self)->on_command_line(line);
            }),
            this);
    };
    make_app(flags);
    GError* failure = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &failure)) {
        logging::logger("shell")->warn(
            "cannot register the application ({}); running as a lone instance",
            failure != nullptr ? failure->message : "unknown error");
        g_clear_error(&failure);
        g_object_unref(app_);
        make_app(static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    }
    const auto termination = quit_on_termination(G_APPLICATION(app_));
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    for (const guint source : termination) {
        g_source_remove(source);
    }
    window_.reset();
    if (restart_requested_) {
        release_instance(G_APPLICATION(app_));
    }
    return exit_status_ != 0 ? exit_status_ : status;
}

int AppShell::on_command_line(GApplicationCommandLine* line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    Launch launch;
    for (int i = 0; i < argc; ++i) {
        launch.args.emplace_back(argv[i]);
    }
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    launch.cwd = cwd != nullptr ? cwd : "";

    if (g_application_command_line_get_is_remote(line) || started_) {
        for (const auto& hook : second_launch_hooks_) {
            hook(launch);
        }
        return 0;
    }
    started_ = true;
    if (auto started = start_primary(launch); !started) {
        logging::logger("shell")->error("{}", started.error());
        std::fprintf(stderr, "%s\n", started.error().c_str());
        exit_status_ = 1;
        g_application_quit(G_APPLICATION(app_));
    }
    return exit_status_;
}

Status AppShell::start_primary(const Launch& launch) {
    for (const auto& arg : launch.args) {
        automation_ = automation_ || arg == "--automation";
    }
    for (const auto& plugin : plugins_) {
        if (auto ready = plugin->init(*this); !ready) {
            return error("error while running the application: plugin " + plugin->name() +
                         " failed to initialize: " + ready.error());
        }
    }

    const context::WindowConfig* config = context_.config.window("main");
    // Folders an older run made 0755 become the user's alone: the web view's
    // storage and the state files in them hold the session's tokens.
    for (const auto& dir : {context::app_data_dir(), context::app_cache_dir()}) {
        std::error_code not_ours;
        if (dir) {
            std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, not_ours);
        }
    }
    auto data_dir = web_view_dir(context::app_data_dir());
    // Without a cache directory the page runs with the web view's own cache
    // folder; the set-up step reports the missing directory.
    auto cache_dir = web_view_dir(context::app_cache_dir());
    if (config == nullptr || !data_dir) {
        return error("error while running the application: cannot create window \"main\"");
    }
    MainWindowDeps deps{*config,
                        context_.assets,
                        bridge_,
                        events_,
                        [this](const std::string& url) { return open_external(url); },
                        ipc_script(bridge_.token(), plugins::os_info()),
                        built_content_policy(context_.assets.csp_hashes("/index.html")),
                        *data_dir,
                        cache_dir.value_or(std::string()),
                        automation_,
                        context_.config.product_name,
                        context_.config.version};
    window_ = std::make_unique<MainWindow>(app_, std::move(deps));
    window_->present();

    if (setup_) {
        if (auto done = setup_(*this); !done) {
            return error("Failed to setup app: error encountered during setup hook: " +
                         done.error());
        }
    }
    for (const auto& hook : first_launch_hooks_) {
        hook(launch);
    }
    return {};
}

Status AppShell::open_external(const std::string& url) const {
    if (!external_opener_) {
        return error("Not allowed to open url " + url);
    }
    return external_opener_(url);
}

bool AppShell::focus_main_window() {
    if (!window_) {
        return false;
    }
    window_->present();
    return true;
}

void AppShell::request_restart() {
    restart_requested_ = true;
    quit();
}

void AppShell::quit() {
    if (app_ != nullptr) {
        g_application_quit(G_APPLICATION(app_));
    }
}

}  // namespace velmora::shell
