#include "shell/drag_drop.hpp"

#include "shell/bridge.hpp"

namespace vantorel_vault_lib::shell {
namespace {

using Json = nlohmann::json;

GdkAtom uri_list_atom() {
    static const GdkAtom atom = gdk_atom_intern_static_string("text/uri-list");
    return atom;
}

Json position_of(gint x, gint y) { return Json{{"x", x}, {"y", y}}; }

// Only drags that carry files concern the page's drop handling (a text drag
// inside the page stays WebKit's own business).
bool carries_files(GdkDragContext* drag) {
    for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

void send_leave(Shell* shell) {
    shell->dragging = false;
    emit_page_event(shell, "brenik:drag-leave", nullptr);
}

gboolean leave_now(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->pending_leave = 0;
    send_leave(shell);
    return G_SOURCE_REMOVE;
}

void cancel_pending_leave(Shell* shell) {
    if (shell->pending_leave == 0) return;
    g_source_remove(shell->pending_leave);
    shell->pending_leave = 0;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!carries_files(drag)) return FALSE;
    if (shell->pending_leave != 0) {  // it left and came back
        cancel_pending_leave(shell);
        send_leave(shell);
    }
    shell->dragging = true;
    emit_page_event(shell, "brenik:drag-over", Json{{"position", position_of(x, y)}});
    return FALSE;  // WebKit keeps handling the drag
}

// GTK sends a leave both when the pointer leaves and just before a drop: the
// leave waits for the main loop's next turn, and a drop cancels it.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->dragging || shell->pending_leave != 0) return;
    shell->pending_leave = g_idle_add(leave_now, shell);
}

// A release inside the window: ask for the files; WebKit's own drop handling
// (which would hand the page pathless files or navigate to them) does not run.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!carries_files(drag)) return FALSE;
    cancel_pending_leave(shell);
    shell->dropping = true;
    shell->drop_x = x;
    shell->drop_y = y;
    gtk_drag_get_data(widget, drag, uri_list_atom(), time);
    return TRUE;
}

// The files of a drop go to the page. Data that arrives while no drop is under
// way is WebKit's own request during the drag, and stays WebKit's.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->dropping || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    shell->dropping = false;
    shell->dragging = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(drag, !paths.empty(), FALSE, time);
    if (paths.empty()) {
        send_leave(shell);
        return;
    }
    emit_page_event(shell, "brenik:drag-drop",
                    Json{{"paths", paths}, {"position", position_of(shell->drop_x, shell->drop_y)}});
}

}  // namespace

void connect_drag_and_drop(Shell* shell) {
    g_signal_connect(shell->view, "drag-motion", G_CALLBACK(on_drag_motion), shell);
    g_signal_connect(shell->view, "drag-leave", G_CALLBACK(on_drag_leave), shell);
    g_signal_connect(shell->view, "drag-drop", G_CALLBACK(on_drag_drop), shell);
    g_signal_connect(shell->view, "drag-data-received", G_CALLBACK(on_drag_data_received), shell);
}

}  // namespace vantorel_vault_lib::shell
