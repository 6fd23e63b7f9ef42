#pragma once
// Window "main": a GTK window holding the web view that shows the embedded
// page from the page scheme, with the bridge script injected at document
// start into the page's own top frame only.

#include <functional>
#include <string>

#include "context/app_config.hpp"
#include "context/embedded_assets.hpp"
#include "shell/event_hub.hpp"
#include "shell/ipc_bridge.hpp"

// GTK's and WebKit's own type names, declared as their headers do.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
// NOLINTEND(bugprone-reserved-identifier)

namespace velmora::shell {

struct MainWindowDeps {
    const context::WindowConfig& config;
    const context::EmbeddedAssets& assets;
    const IpcBridge& bridge;
    EventHub& events;
    std::function<Status(const std::string&)> open_external;
    std::string init_script;     // bridge script, injected at document start
    std::string content_policy;  // sent with every answer of the page scheme
    std::string data_dir;        // web view storage
    std::string cache_dir;
    bool automation = false;
    std::string product_name;
    std::string version;
};

class MainWindow {
  public:
    MainWindow(GtkApplication* app, MainWindowDeps deps);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void present();
    WebKitWebView* web_view() const { return web_view_; }

  private:
    void build_context();
    void serve(void* request) const;
    bool decide_policy(void* decision, int type);
    void on_message(void* value, void* reply);
    void deliver_event(const std::string& event, const nlohmann::ordered_json& payload);

    MainWindowDeps deps_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
};

}  // namespace velmora::shell
