#include "shell/shell.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "runtime/main_thread.hpp"
#include "config/permissions.hpp"
#include "platform/data_folder.hpp"
#include "config/page_assets.hpp"
#include "shell/window_icon.hpp"
#include "utils/json_depth.hpp"

namespace vantorel_vault_lib::shell {
namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// Replies to the page

// Answers one page call through WebKit. resolve/reject may come from a worker:
// the answer is handed to the main loop, where WebKit objects live.
class WebReply final : public ReplyChannel {
public:
    WebReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~WebReply() override {
        // The last owner may be a worker; WebKit objects are released on the main loop.
        auto* reply = reply_;
        auto* context = context_;
        auto release = [reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread())
            release();
        else
            post(release);
    }

    void resolve(const nlohmann::ordered_json& value) override {
        std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Sent as JSON text: the page-side wrapper parses it, which keeps the
        // record's key order (a structured value loses it on the way).
        send([this, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(context_, text.c_str());
            webkit_script_message_reply_return_value(reply_, v);
            g_object_unref(v);
        });
    }

    void reject(const std::string& text) override {
        send([this, text] { webkit_script_message_reply_return_error_message(reply_, text.c_str()); });
    }

private:
    template <class F>
    static void post(F&& f) {
        auto* task = new std::function<void()>(std::forward<F>(f));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    template <class F>
    void send(F&& f) {
        if (on_main_thread()) {
            f();
            return;
        }
        // Keep this object alive until the main loop has answered.
        auto self = keep_alive_.lock();
        post([self, f = std::forward<F>(f)] { f(); });
    }

public:
    std::weak_ptr<WebReply> keep_alive_;

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

std::shared_ptr<WebReply> make_web_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto r = std::make_shared<WebReply>(reply, context);
    r->keep_alive_ = r;
    return r;
}

// ---------------------------------------------------------------------------
// The running shell

struct Shell {
    ApplicationContext context;
    std::vector<std::unique_ptr<ShellService>>* services = nullptr;
    CommandHandler handler;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    ShellEnv env;
    bool dragging = false;
};

// Replies travel as JSON text; this wrapper hands the page the parsed value, so
// `await window.webkit.messageHandlers.brenik.postMessage(...)` resolves with it.
const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenik;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  Object.defineProperty(handler, "postMessage", {
    value: (message) => post(message).then((text) => JSON.parse(text)),
    writable: false, configurable: false,
  });
  // The handler's script object is cached only while something holds it: keep
  // it, or a collected wrapper would come back without the parsing above.
  Object.defineProperty(window, "__brenikHandler", { value: handler, writable: false, configurable: false });
})();)JS";

bool is_own_page_uri(const char* uri) {
    if (!uri) return false;
    const std::string prefix = std::string(kPageOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, kPageOrigin) == 0;
}

std::string content_security_policy(const ApplicationContext& context) {
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
           "connect-src 'self' " +
           context.update_origin +
           "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

// vantorel://app/<path>: served from the built-in table only.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedFile> file;
    if (is_own_page_uri(uri) && path) file = find_page_file(*path ? path : "/");

    GInputStream* stream;
    gint64 length;
    std::string body;
    if (file) {
        body = std::move(file->bytes);
    } else {
        body = "Not found";
    }
    length = static_cast<gint64>(body.size());
    stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), length, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, file ? file->content_type.c_str() : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(shell->context).c_str());
    soup_message_headers_append(headers, "Content-Type", file ? file->content_type.c_str() : "text/plain");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// Events to the page: the detail travels as a JSON text argument, never inside
// the script's source.

void emit_page_event(Shell* shell, const std::string& type, const Json& detail) {
    static const char* body =
        "window.dispatchEvent(new CustomEvent(type, { detail: JSON.parse(detail) })); return null;";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "type", g_variant_new_string(type.c_str()));
    std::string detail_text = detail.dump(-1, ' ', false, Json::error_handler_t::replace);
    g_variant_builder_add(&args, "{sv}", "detail", g_variant_new_string(detail_text.c_str()));
    webkit_web_view_call_async_javascript_function(shell->view, body, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

Json position_of(gint x, gint y) { return Json{{"x", x}, {"y", y}}; }

// Only drags that carry files concern the page's drop handling (a text drag
// inside the page stays WebKit's own business).
bool carries_files(GdkDragContext* drag) {
    static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!carries_files(drag)) return FALSE;
    shell->dragging = true;
    emit_page_event(shell, "brenik:drag-over", Json{{"position", position_of(x, y)}});
    return FALSE;  // WebKit keeps handling the drag
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->dragging) return;
    shell->dragging = false;
    emit_page_event(shell, "brenik:drag-leave", nullptr);
}

// A drop: the files' paths go to the page; the view must not navigate to them.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return;  // not files: leave it to WebKit (text drags inside the page)
    Json paths = Json::array();
    for (gchar** u = uris; *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) {
            paths.push_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(drag, TRUE, FALSE, time);
    shell->dragging = false;
    emit_page_event(shell, "brenik:drag-drop", Json{{"paths", paths}, {"position", position_of(x, y)}});
}

// ---------------------------------------------------------------------------
// Navigation: the page stays on its own origin; new windows follow the opener's rules.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri &&
        webkit_navigation_action_is_user_gesture(action) &&
        opener_url_allowed(shell->context.permissions, uri)) {
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---------------------------------------------------------------------------
// The bridge

void handle_service_call(Shell* shell, const std::string& cmd, const Json& args, std::shared_ptr<ReplyChannel> reply) {
    if (!permits(shell->context.permissions, cmd, Caller{"main", true})) {
        reply->reject(cmd + " not allowed by the permission set");
        return;
    }
    const auto colon = cmd.find(':');
    const std::string service = cmd.substr(0, colon);
    const std::string operation = cmd.substr(colon + 1);

    if (service == "app") {
        const auto& package = shell->context.package;
        if (operation == "version") return reply->resolve(package.version);
        if (operation == "name") return reply->resolve(package.name);
        if (operation == "identifier") return reply->resolve(shell->context.identifier);
        if (operation == "shell_version") {
            return reply->resolve(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version()));
        }
        if (operation == "register_listener" || operation == "remove_listener") return reply->resolve(nullptr);
    } else if (service == "event") {
        if (operation == "listen" || operation == "unlisten") return reply->resolve(nullptr);
        if (operation == "emit" || operation == "emit_to") {
            auto event = string_arg(args, "event");
            if (!event) return reply->reject("event: a string `event` is required");
            emit_page_event(shell, *event, args.value("payload", Json()));
            return reply->resolve(nullptr);
        }
    } else {
        for (auto& s : *shell->services) {
            if (s->name() == service) {
                if (s->handle(operation, args, reply, shell->env)) return;
                break;
            }
        }
    }
    reply->reject(cmd + " is not available");
}

void route_call(Shell* shell, JSCValue* value, const std::shared_ptr<WebReply>& reply) {
    // Only our own page is answered.
    if (!is_own_page_uri(webkit_web_view_get_uri(shell->view))) {
        reply->reject("calls are accepted only from the application's own page");
        return;
    }
    gchar* text = jsc_value_to_json(value, 0);
    Json message = brenik::parse_json_bounded(text ? text : "null");
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply->reject("a call is an object {cmd, args} with a string cmd");
        return;
    }
    std::string cmd = message["cmd"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();

    if (cmd.find(':') != std::string::npos) {
        handle_service_call(shell, cmd, args, reply);
        return;
    }
    if (!shell->handler) {
        reply->reject("no command handler is installed");
        return;
    }
    shell->handler(CommandCall{cmd, std::move(args), reply});
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto reply = make_web_reply(raw_reply, jsc_value_get_context(value));
    // An exception must not unwind through WebKit's C frames (that ends the
    // process): a call whose arguments trip a reader is rejected instead.
    try {
        route_call(shell, value, reply);
    } catch (const std::exception& e) {
        reply->reject(std::string("the call failed: ") + e.what());
    } catch (...) {
        reply->reject("the call failed");
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Automation (test builds): WebKitWebDriver drives the one existing view.

#ifdef BRENIK_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context.package.name.c_str());
    webkit_application_info_set_version(info, 4, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}
#endif

bool automation_requested() {
#ifdef BRENIK_AUTOMATION
    return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
    return false;
#endif
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window) gtk_widget_destroy(shell->window);
}

WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The window is gone. Releasing the web context and giving WebKit's helper
// processes a moment lets a local-storage write made just before closing reach
// the disk instead of dying with the process.
void finish_web_work(Shell* shell) {
    g_clear_object(&shell->web_context);
    const gint64 until = g_get_monotonic_time() + 400 * G_TIME_SPAN_MILLISECOND;
    while (g_get_monotonic_time() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10 * 1000);
    }
}

}  // namespace

bool ShellBuilder::run(ApplicationContext context, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "failed to initialise GTK (no display?)";
        return false;
    }
    mark_main_thread();

    auto* shell = new Shell();  // lives until the process ends
    shell->context = std::move(context);
    shell->services = &services_;
    shell->handler = handler_;

    // Local storage persists under the app data folder.
    std::string data_dir = brenik::platform::app_data_folder() + "/webview";
    std::string cache_dir = data_dir + "/cache";
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    shell->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(shell->web_context, kPageScheme, serve_page_file, shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    const bool automation = automation_requested();
#ifdef BRENIK_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
        g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
    }
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::brenik", G_CALLBACK(on_script_message), shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brenik", nullptr);
    std::vector<std::string> scripts{kBridgeScript};
    for (auto& s : services_) scripts.push_back(s->page_script());
    for (const std::string& script : scripts) {
        if (script.empty()) continue;
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                               "user-content-manager", content, "settings", settings,
                                               "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    g_signal_connect(shell->view, "create", G_CALLBACK(on_create), shell);
    g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
    g_signal_connect(shell->view, "drag-motion", G_CALLBACK(on_drag_motion), shell);
    g_signal_connect(shell->view, "drag-leave", G_CALLBACK(on_drag_leave), shell);
    g_signal_connect(shell->view, "drag-data-received", G_CALLBACK(on_drag_data_received), shell);

    const WindowConfig& w = shell->context.window;
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell->window), w.title.c_str());
    static const IconPixels icon = window_icon_pixels();
    GdkPixbuf* icon_pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                      kIconSize, kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell->window), icon_pixbuf);
    g_object_unref(icon_pixbuf);
    gtk_widget_set_size_request(GTK_WIDGET(shell->view), w.inner_width, w.inner_height);
    gtk_window_set_default_size(GTK_WINDOW(shell->window), w.inner_width, w.inner_height);
    gtk_window_set_resizable(GTK_WINDOW(shell->window), w.resizable ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
    g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    shell->env.window = GTK_WINDOW(shell->window);
    shell->env.context = &shell->context;

    const std::string start = std::string(kPageOrigin) + "/" + w.start_path;
    webkit_web_view_load_uri(shell->view, start.c_str());
    gtk_widget_show_all(shell->window);
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));

    gtk_main();
    close_main_thread();
    finish_web_work(shell);
    return true;
}

}  // namespace vantorel_vault_lib::shell
