// The window, its navigation policy and the page's life in it: started once
// per process (a second start raises this window), reloaded when its web
// process ends unexpectedly, and closed only once local storage is safe.
#include "shell/shell.hpp"

#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/permissions.hpp"
#include "platform/data_folder.hpp"
#include "runtime/main_thread.hpp"
#include "shell/bridge.hpp"
#include "shell/drag_drop.hpp"
#include "shell/page_scheme.hpp"
#include "shell/running_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_icon.hpp"
#include "utils/uuid.hpp"

namespace vantorel_vault_lib::shell {
namespace {

// A second unexpected end of the web process within this time shows a
// message instead of reloading again.
constexpr gint64 kRepeatedCrashWindow = 30 * G_TIME_SPAN_SECOND;
// A close waits at most this long, from its first request, for the page and
// WebKit before closing anyway.
constexpr guint kCloseDeadlineSeconds = 3;

constexpr const char* kStoppedText =
    "The page of Vantorel Radir stopped unexpectedly twice in a short time and was not started again.\n"
    "Close this window and start the program again.";

std::string start_uri(const Shell* shell) { return std::string(kPageOrigin) + "/" + shell->context.window.start_path; }

void page_gone(Shell* shell) {
    if (shell->page_gone) shell->page_gone();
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

WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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

// ---------------------------------------------------------------------------
// An unexpected end of the web process (a crash, the memory limit, the kernel's
// out-of-memory killer): the page is loaded again and tells the user once; a
// second end soon after shows a plain message rather than loop.

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);

void reload_after_crash(Shell* shell) {
    set_page_start_scripts(shell, true);
    webkit_web_view_load_uri(shell->view, start_uri(shell).c_str());
}

void on_page_ended(Shell* shell, WebKitWebProcessTerminationReason reason) {
    const gint64 now = g_get_monotonic_time();
    const bool again = shell->last_page_crash != 0 && now - shell->last_page_crash < kRepeatedCrashWindow;
    shell->last_page_crash = now;
    g_printerr("vantorel-vault: the page's web process ended unexpectedly (%s)%s\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash",
               again ? "; not restarting it again" : "; reloading the page");
    if (again) {
        shell->page_state = PageState::failed;
        gtk_stack_set_visible_child_name(GTK_STACK(shell->pages), "stopped");
        return;
    }
    reload_after_crash(shell);
}

// A load replaces the page shown so far. Once the reloaded page has started, later loads are
// ordinary again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (event == WEBKIT_LOAD_STARTED) page_gone(shell);
    if (event == WEBKIT_LOAD_FINISHED && shell->last_page_crash != 0 && shell->page_state == PageState::running)
        set_page_start_scripts(shell, false);
}

// ---------------------------------------------------------------------------
// Closing. Local storage written just before closing must reach the disk: the
// page's unload runs first (try-close), then its web process is ended, which
// hands everything it sent to the network process; a round trip to the data
// manager then queues behind those writes, and the network process saves
// local storage when this process goes away.

void finish_close(Shell* shell) {
    if (shell->close_deadline != 0) {
        g_source_remove(shell->close_deadline);
        shell->close_deadline = 0;
    }
    if (shell->window) gtk_widget_destroy(shell->window);
}

void on_storage_fetched(GObject* source, GAsyncResult* result, gpointer data) {
    GList* items = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    finish_close(static_cast<Shell*>(data));
}

void settle_storage(Shell* shell) {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(shell->web_context);
    webkit_website_data_manager_fetch(data, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr, on_storage_fetched, shell);
}

void close_now(Shell* shell);

// One deadline for the whole close, from the first request on: a page that
// never answers (a script that does not return, a web process held still)
// must not keep the window, nor the commands it was closed to stop.
void start_close_deadline(Shell* shell) {
    if (shell->close_deadline != 0) return;
    shell->close_deadline = g_timeout_add_seconds(
        kCloseDeadlineSeconds,
        [](gpointer data) -> gboolean {
            auto* shell = static_cast<Shell*>(data);
            shell->close_deadline = 0;
            close_now(shell);
            return G_SOURCE_REMOVE;
        },
        shell);
}

void begin_close(Shell* shell, bool web_process_alive) {
    if (shell->page_state == PageState::closing) return;
    mark_instance_leaving(shell->application);
    page_gone(shell);
    shell->page_state = PageState::closing;
    start_close_deadline(shell);
    if (web_process_alive)
        webkit_web_view_terminate_web_process(shell->view);  // continues in on_web_process_terminated
    else
        settle_storage(shell);
}

// Ends the web process if it still runs (it may be held still, or lost in a script) and
// closes the window without waiting for anything.
void close_now(Shell* shell) {
    begin_close(shell, shell->page_state == PageState::running);
    finish_close(shell);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    page_gone(shell);
    if (shell->page_state == PageState::closing) {
        settle_storage(shell);
        return;
    }
    if (shell->close_requested) {
        begin_close(shell, false);  // the page ended while it was asked to close: nothing is left to unload
        return;
    }
    if (shell->page_state == PageState::running) on_page_ended(shell, reason);
}

// The view asks to close: after try-close, from the page's window.close(), or
// from the automation driver.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    begin_close(shell, shell->page_state == PageState::running);
}

// The user closes the window: the page may run its unload first, within the
// close deadline. A second request while that is under way closes at once.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->close_requested || shell->page_state == PageState::closing) {
        close_now(shell);
        return TRUE;
    }
    shell->close_requested = true;
    mark_instance_leaving(shell->application);  // the window goes, at the latest at the deadline
    if (shell->page_state == PageState::failed) {
        begin_close(shell, false);
        return TRUE;
    }
    start_close_deadline(shell);
    webkit_web_view_try_close(shell->view);  // continues in on_view_close
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->window = nullptr; }

// ---------------------------------------------------------------------------
// The page and the window

// The web view starts loading the page before the window exists: starting its
// web process overlaps with registering on the session bus and making the window.
void start_page(Shell* shell) {
    // Local storage persists under the app data folder; the caches go where the user's caches go.
    std::string data_dir = brenik::platform::app_data_folder() + "/webview";
    std::string cache_dir = brenik::platform::app_cache_folder() + "/webview";
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    shell->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    register_page_scheme(shell->web_context, shell->context);

#ifdef BRENIK_AUTOMATION
    if (shell->automation) {
        webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
        g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
    }
#endif

    shell->content = webkit_user_content_manager_new();
    install_bridge(shell);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                               "user-content-manager", shell->content, "settings", settings,
                                               "is-controlled-by-automation", shell->automation ? TRUE : FALSE,
                                               nullptr));
    g_object_unref(settings);

    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    g_signal_connect(shell->view, "create", G_CALLBACK(on_create), shell);
    g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
    g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell);
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);
    connect_drag_and_drop(shell);
    gtk_widget_set_size_request(GTK_WIDGET(shell->view), shell->context.window.inner_width,
                                shell->context.window.inner_height);
    g_object_ref_sink(shell->view);  // ours until the window takes it
    webkit_web_view_load_uri(shell->view, start_uri(shell).c_str());
}

void create_window(Shell* shell) {
    const WindowConfig& w = shell->context.window;
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_application(GTK_WINDOW(shell->window), shell->application);
    gtk_window_set_title(GTK_WINDOW(shell->window), w.title.c_str());
    static const IconPixels icon = window_icon_pixels();
    GdkPixbuf* icon_pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                      kIconSize, kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell->window), icon_pixbuf);
    g_object_unref(icon_pixbuf);
    gtk_window_set_default_size(GTK_WINDOW(shell->window), w.inner_width, w.inner_height);
    gtk_window_set_resizable(GTK_WINDOW(shell->window), w.resizable ? TRUE : FALSE);

    // The page, or in its place the message shown when it cannot run.
    shell->pages = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(shell->pages), GTK_WIDGET(shell->view), "page");
    g_object_unref(shell->view);  // the stack holds it now
    GtkWidget* stopped = gtk_label_new(kStoppedText);
    gtk_label_set_justify(GTK_LABEL(stopped), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(stopped), TRUE);
    gtk_stack_add_named(GTK_STACK(shell->pages), stopped, "stopped");
    gtk_container_add(GTK_CONTAINER(shell->window), shell->pages);

    g_signal_connect(shell->window, "delete-event", G_CALLBACK(on_window_delete), shell);
    g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroy), shell);
    shell->env.window = GTK_WINDOW(shell->window);
    shell->env.context = &shell->context;

    gtk_widget_show_all(shell->window);
    gtk_stack_set_visible_child_name(GTK_STACK(shell->pages), "page");
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

// The first activation opens the window; each later one (a second start of the
// program) brings it to the front.
void on_activate(GtkApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // The start that asked waits for this one to end.
    if (shell->page_state == PageState::closing || shell->close_requested) return;
    if (shell->window) {
        gtk_window_present(GTK_WINDOW(shell->window));
        return;
    }
    if (shell->pages == nullptr) create_window(shell);
}

// A start from the menu has no terminal: what stops it is also shown.
void show_not_answering(const std::string& name) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s is running but not answering.", name.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "Wait for its window to respond, or end the program that does not "
                                             "answer, then start %s again.",
                                             name.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), name.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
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
    shell->page_gone = page_gone_;
    shell->automation = automation_requested();
    auto key = brenik::new_uuid_v4();
    if (!key) {
        error = "no random key for the page's bridge: " + key.error().display();
        return false;
    }
    shell->main_frame_key = *key;
    start_page(shell);

    // One instance per user session: a second start raises the running window
    // and ends with status 0. A driven test start always gets a window of its own.
    Registration registration;
    if (!register_instance(shell->context.identifier, shell->automation, registration, error)) {
        if (registration.not_answering) {
            error = shell->context.package.name + " is running but not answering";
            show_not_answering(shell->context.package.name);
        }
        return false;
    }
    if (registration.application == nullptr) return true;  // the running window was raised
    shell->application = registration.application;
    g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), shell);
    g_application_run(G_APPLICATION(shell->application), 0, nullptr);
    // Once more at the end: a page's call may have been served after the window began closing.
    page_gone(shell);

    close_main_thread();
    g_clear_object(&shell->content);
    g_clear_object(&shell->web_context);
    return true;
}

}  // namespace vantorel_vault_lib::shell
