// Test helper: a small window that drags files onto a point of the screen with
// the X test extension, the way a file manager's drag would arrive.
// Usage: drag_source <target x> <target y> <path>...
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Plays a mouse drag from a small GTK window to a point of the screen by injecting pointer events.
// main turns the paths into URIs, makes the window a drag source and enters the main loop; after
// half a second start() installs a 40 ms timer that calls step(), and g_step says which event
// comes next. When the drop target asks for the data, GTK calls on_drag_data_get. These globals
// carry the state between the callbacks.
std::vector<std::string> g_uris;
int g_target_x = 0, g_target_y = 0;
int g_step = 0;
constexpr int kSourceX = 1100, kSourceY = 150, kSteps = 30;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (auto& u : g_uris) uris.push_back(const_cast<gchar*>(u.c_str()));
    // GTK finds the end of the list by this null pointer.
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

gboolean step(gpointer) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (g_step == 0) {
        XTestFakeMotionEvent(dpy, -1, kSourceX, kSourceY, 0);
    } else if (g_step == 1) {
        XTestFakeButtonEvent(dpy, 1, True, 0);
    } else if (g_step <= kSteps + 1) {
        // Runs from 1/30 at step 2 to 1 at step 31, so the last move lands exactly on the target.
        const double t = double(g_step - 1) / kSteps;
        XTestFakeMotionEvent(dpy, -1, int(kSourceX + (g_target_x - kSourceX) * t),
                             int(kSourceY + (g_target_y - kSourceY) * t), 0);
    } else if (g_step <= kSteps + 6) {
        XTestFakeMotionEvent(dpy, -1, g_target_x + (g_step % 2), g_target_y, 0);  // settle over the target
    } else if (g_step == kSteps + 7) {
        XTestFakeButtonEvent(dpy, 1, False, 0);
    } else if (g_step > kSteps + 20) {
        // Steps 38 to 50 send nothing, leaving the target about half a second after the release to
        // fetch the data.
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    XFlush(dpy);
    ++g_step;
    return G_SOURCE_CONTINUE;
}

gboolean start(gpointer) {
    g_timeout_add(40, step, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        std::fputs("usage: drag_source <target x> <target y> <path>...\n", stderr);
        return 2;
    }
    g_target_x = std::atoi(argv[1]);
    g_target_y = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) return 2;
        g_uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), kSourceX - 80, kSourceY - 80);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_widget_show_all(window);
    g_timeout_add(500, start, nullptr);
    // Ends the loop after 20 seconds, whatever the drag does.
    g_timeout_add_seconds(20, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    return 0;
}
