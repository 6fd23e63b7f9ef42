/*
 * Builds the main window around a WebKit view and carries traffic between the page and the native
 * side. Page files come from serve(), and decide_policy() rules on where the view may go. A call
 * from the page enters at on_message(), passes through the bridge, and its answer returns over the
 * main loop to return_to_page(). Events travel the other way: the event hub calls the sink set in
 * the constructor, and deliver_event() runs _emit in the page. The sink and the callbacks that
 * take `self` hold a bare pointer to the MainWindow, which must stay alive while they can fire.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "http/url.hpp"
#include "logging/logger.hpp"
#include "shell/app_shell.hpp"
#include "shell/ipc_script.hpp"
#include "shell/main_thread.hpp"

namespace velmora::shell {
namespace {

// Packs an answer into the JSON text that the script's post() unpacks: a value of 5 becomes
// {"ok":true,"value":5}, while an error goes under "error" and rejects the page's promise.
std::string envelope(const Answer& answer) {
    nlohmann::ordered_json out;
    if (answer) {
        out = {{"ok", true}, {"value", *answer}};
    } else {
        out = {{"ok", false}, {"error", answer.error()}};
    }
    return out.dump(-1, ' ', true);
}

// Answers the page's promise; main thread only.
void return_to_page(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
    JSCValue* value = jsc_value_new_string(context, envelope(answer).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    // Gives back the references on_message took on the reply and the context, so this must run
    // once per message; a second run would release them twice.
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, MainWindowDeps deps) : deps_(std::move(deps)) {
    // Comes first: the view below takes web_context_, which can be set only at its construction.
    build_context();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Null-terminated list of URL patterns; with the top-frame setting it limits the script, and
    // the token written into it, to top-frame documents of this origin.
    const char* allow[] = {"velmora-app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(deps_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message arrives without a listener.
    // The detail after the two colons has to equal kMessageHandler and the name the injected
    // script looks up.
    g_signal_connect(content, "script-message-with-reply-received::velmoraIpc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                         static_cast<MainWindow*>(self)->on_message(value, reply);
                         // TRUE tells WebKit that the reply is taken care of, even when the answer
                         // comes after this callback has returned.
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);

    // These properties are construct-only, hence g_object_new with all of them at once. The view
    // starts with a floating reference, which gtk_container_add below takes over.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
        "is-controlled-by-automation", deps_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // The page is a plain document whose only steady change is the player
    // bar's clock: painted as damaged rectangles it costs a few percent of a
    // core, while the composited mode redraws the whole window through GL
    // (software GL without a GPU: a third of a core, 180 MB more memory).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(web_view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                         return static_cast<MainWindow*>(self)->decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(web_view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         // Marks the start of a load; the matching page_ready comes from
                         // on_message once the new document's script has posted __ready.
                         if (event == WEBKIT_LOAD_STARTED) {
                             static_cast<MainWindow*>(self)->deps_.events.page_loading();
                         }
                     }),
                     this);
    g_signal_connect(
        web_view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
            logging::logger("shell")->error("the page's process ended; reloading the page");
            webkit_web_view_reload(view);
        }),
        nullptr);
    deps_.events.set_sink([this](const std::string& event, const nlohmann::ordered_json& payload) {
        deliver_event(event, payload);
    });

    window_ = gtk_application_window_new(app);
    gtk_widget_set_name(window_, deps_.config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), deps_.config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(deps_.config.width),
                                static_cast<int>(deps_.config.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(deps_.config.min_width.value_or(0));
    hints.min_height = static_cast<int>(deps_.config.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), hints.min_width, hints.min_height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    const std::string start = std::string(kPageOrigin) + "/" + deps_.config.url;
    webkit_web_view_load_uri(web_view_, start.c_str());
}

MainWindow::~MainWindow() {
    // Comes first, because the sink captures `this` and would run a script in a view that the next
    // step destroys.
    deps_.events.set_sink(nullptr);
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);
    }
    if (web_context_ != nullptr) {
        g_object_unref(web_context_);
    }
}

void MainWindow::present() {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::build_context() {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", deps_.data_dir.c_str(),
                                        "base-cache-directory", deps_.cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    // The scheme belongs to the context, so it has to be registered before the view loads its
    // first page, which the constructor does last.
    webkit_web_context_register_uri_scheme(
        web_context_, kPageScheme,
        +[](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<const MainWindow*>(self)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    if (deps_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(
            web_context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                auto* window = static_cast<MainWindow*>(self);
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, window->deps_.product_name.c_str());
                auto version = context::parse_semver(window->deps_.version);
                if (version) {
                    webkit_application_info_set_version(info, version->major, version->minor,
                                                        version->patch);
                }
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                // Hands the automation session the existing view instead of a new one, so it
                // drives the window on screen; WebKit expects such a view to be built with
                // is-controlled-by-automation.
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                                     return static_cast<MainWindow*>(self)->web_view_;
                                 }),
                                 self);
            }),
            this);
    }
}

// Takes void* since the header declares no type for the request. Anything but an asset under the
// page origin ends in a not-found error; an asset goes out as a stream with status 200 and the
// content policy.
void MainWindow::serve(void* raw) const {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<context::ServedAsset> served;
    if (origin_of(uri) == kPageOrigin) {
        served = deps_.assets.resolve(path != nullptr ? path : "");
    }
    if (!served) {
        GError* failure = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                      http::redact_url(uri).c_str());
        webkit_uri_scheme_request_finish_error(request, failure);
        g_error_free(failure);
        return;
    }
    // Read before the move below, which empties the vector.
    const auto size = static_cast<gint64>(served->bytes.size());
    // The bytes move into a heap vector that GBytes deletes with its last reference, so the stream
    // can still read them after this method returns.
    auto* owned = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string mime(context::mime_type_for(served->path));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", deps_.content_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// The page may only move within its own origin; links elsewhere open with
// the system (within the opener's rules), everything else is refused.
bool MainWindow::decide_policy(void* raw, int type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return false;
    }
    auto* decision = static_cast<WebKitPolicyDecision*>(raw);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    const bool own = origin_of(uri) == kPageOrigin;
    // Own pages, about:blank and srcdoc frames may load in place. A new-window request for an own
    // page does not pass here: it falls through and is refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (own || uri == "about:blank" || uri.starts_with("about:srcdoc"))) {
        return false;
    }
    webkit_policy_decision_ignore(decision);
    // Needs a foreign address and either a new window or a click: a clicked foreign link goes to
    // open_external, while a script that sets location to the same address reaches the warning
    // below and stays blocked.
    if (!own && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                 webkit_navigation_action_get_navigation_type(action) ==
                     WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)) {
        if (auto opened = deps_.open_external(uri); !opened) {
            logging::logger("shell")->warn("link to {} not opened", http::redact_url(uri));
        }
        return true;
    }
    logging::logger("shell")->warn("blocked navigation to {}", http::redact_url(uri));
    return true;
}

void MainWindow::on_message(void* raw_value, void* raw_reply) {
    auto* value = static_cast<JSCValue*>(raw_value);
    auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
    // The answer may come long after this signal ends, so the reply and its context are kept alive
    // until return_to_page releases them.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // Answers go through the main loop even when given at once, since the JavaScript objects
    // belong to that thread and a command may answer from another.
    Reply answer([reply, js](Answer result) {
        post_to_main(
            [reply, js, result = std::move(result)] { return_to_page(reply, js, result); });
    });

    const char* uri = webkit_web_view_get_uri(web_view_);
    std::string text;
    if (jsc_value_is_string(value)) {
        std::unique_ptr<char, decltype(&g_free)> chars(jsc_value_to_string(value), &g_free);
        text = chars.get();
    }
    auto parsed = parse_ipc_message(text, origin_of(uri != nullptr ? uri : ""));
    if (!parsed) {
        answer.reject(parsed.error());
        return;
    }
    const IpcRequest& request = *parsed;
    // Handled here and not by the bridge. The hub is told only if both origin and token match, yet
    // the promise resolves with null either way.
    if (request.cmd == "__ready") {
        if (request.origin == deps_.bridge.page_origin() && request.token == deps_.bridge.token()) {
            deps_.events.page_ready();
        }
        answer.resolve(nullptr);
        return;
    }
    deps_.bridge.handle(request, answer);
}

// Builds one call as source text: event "tick" with payload {"n":1} becomes _emit("tick",{"n":1})
// behind a check that the bridge object exists, so a document without it ignores the event.
// Non-ASCII characters are escaped, which keeps the script independent of text encoding.
void MainWindow::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
    const std::string script = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__._emit(" +
                               nlohmann::json(event).dump(-1, ' ', true) + "," +
                               payload.dump(-1, ' ', true) + ");";
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace velmora::shell
