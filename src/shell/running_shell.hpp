// The state of the running shell that its parts (window, page scheme, bridge,
// drag and drop) share. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/application_context.hpp"
#include "shell/service.hpp"
#include "shell/shell.hpp"

namespace vantorel_vault_lib::shell {

// Where the page stands: shown (also once reloaded after its web process
// ended), given up after repeated endings, or on its way out with the window.
enum class PageState { running, failed, closing };

struct Shell {
    ApplicationContext context;
    std::vector<std::unique_ptr<ShellService>>* services = nullptr;
    CommandHandler handler;
    std::function<void()> page_gone;  // see ShellBuilder::on_page_gone
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* pages = nullptr;  // a stack: the web view, or the message shown when the page cannot run
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    ShellEnv env;
    PageState page_state = PageState::running;
    gint64 last_page_crash = 0;  // monotonic time of the last unexpected end of the web process, 0 if none
    bool automation = false;
    // Proof that a call comes from the page's main frame: only the script
    // injected there knows it (subframes get the message handler too).
    std::string main_frame_key;
    // Drag and drop of files from other programs.
    bool dragging = false;
    bool dropping = false;
    guint pending_leave = 0;
    gint drop_x = 0;
    gint drop_y = 0;
    guint close_deadline = 0;  // the close sequence's deadline, 0 when none
    bool close_requested = false;  // the user asked to close the window; the page may be running its unload
};

}  // namespace vantorel_vault_lib::shell
