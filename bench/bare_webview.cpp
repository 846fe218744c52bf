// The yardstick of the start-up benchmark: a bare GTK window with a WebKitGTK
// view showing a small static page, the least any web-view program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare WebKit view</title></head>"
    "<body style=\"margin:0;min-height:100vh;background:linear-gradient(135deg,#6b8fae,#3d5a73);color:#fff;"
    "font:16px sans-serif\"><h1 style=\"margin:0;padding:24px\">A static page</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit view");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 750);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
