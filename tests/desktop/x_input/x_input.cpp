// Test helper: user input the WebDriver cannot give, through the X test extension.
//   x_input drag <x>,<y>[:<x>,<y>...] <path>...    drags files from a window of its own
//                                                  through these points of the screen and
//                                                  releases them at the last, the way a
//                                                  file manager's drag arrives
//   x_input unmap <window title>                   hides that window, as minimising does
//   x_input close <window title or id>             asks that window to close, as the window
//                                                  manager does when the user closes it
//   x_input count <window title> <rrggbb>          prints how many of the window's pixels
//                                                  have exactly that colour
//   x_input type <window title> <text>             types a location into the file
//                                                  chooser of that title and accepts it
//   x_input watch-clipboard                        prints "watching", then a line each time the
//                                                  clipboard's owner changes: "new", "destroyed"
//                                                  or "closed", and the text then served in hex
//                                                  (or "none"), as a clipboard manager sees it;
//                                                  runs until ended
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;
struct Point {
    int x, y;
};
std::vector<Point> g_points;  // the source first, then the waypoints
std::size_t g_leg = 0;        // moving from g_points[g_leg] to g_points[g_leg + 1]
int g_step = 0;
constexpr int kSourceX = 1100, kSourceY = 150, kSteps = 30, kSettle = 6;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (auto& u : g_uris) uris.push_back(const_cast<gchar*>(u.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

// Press on the source, then for each leg a glide to its point and a few small
// moves there (GTK needs motion over a target to settle), then release.
gboolean step(gpointer) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (g_step == 0) {
        XTestFakeMotionEvent(dpy, -1, kSourceX, kSourceY, 0);
    } else if (g_step == 1) {
        XTestFakeButtonEvent(dpy, 1, True, 0);
    } else if (g_leg + 1 < g_points.size()) {
        const int i = g_step - 2;
        const Point from = g_points[g_leg], to = g_points[g_leg + 1];
        if (i < kSteps) {
            const double t = double(i + 1) / kSteps;
            XTestFakeMotionEvent(dpy, -1, int(from.x + (to.x - from.x) * t), int(from.y + (to.y - from.y) * t), 0);
        } else {
            XTestFakeMotionEvent(dpy, -1, to.x + (i % 2), to.y, 0);
        }
        if (i + 1 == kSteps + kSettle) {
            ++g_leg;
            g_step = 1;
        }
    } else if (g_step == 2) {
        const Point last = g_points.back();
        XTestFakeMotionEvent(dpy, -1, last.x, last.y, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
    } else if (g_step > 15) {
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

Window find_window(Display* dpy, Window root, const char* title) {
    char* name = nullptr;
    if (XFetchName(dpy, root, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return root;
    }
    Window parent, *children = nullptr;
    Window unused;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, root, &unused, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

void press(Display* dpy, KeySym sym, bool with_control = false, bool with_shift = false) {
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L), shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(dpy, sym);
    if (with_control) XTestFakeKeyEvent(dpy, control, True, 0);
    if (with_shift) XTestFakeKeyEvent(dpy, shift, True, 0);
    XTestFakeKeyEvent(dpy, key, True, 0);
    XTestFakeKeyEvent(dpy, key, False, 0);
    if (with_shift) XTestFakeKeyEvent(dpy, shift, False, 0);
    if (with_control) XTestFakeKeyEvent(dpy, control, False, 0);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The window of that title once it is on screen, or 0 after `tenths` tenths of a second.
Window wait_viewable(Display* dpy, const char* title, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        const Window w = find_window(dpy, DefaultRootWindow(dpy), title);
        XWindowAttributes attributes;
        if (w && XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// A window can go between finding it and asking about it: such errors only mean "gone".
int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool type_text(Display* dpy, const char* text) {
    for (const char* c = text; *c; ++c) {
        const bool upper = *c >= 'A' && *c <= 'Z';
        char one[2] = {upper ? char(*c - 'A' + 'a') : *c, 0};
        KeySym sym = *c == '/'   ? XK_slash
                     : *c == '.' ? XK_period
                     : *c == '-' ? XK_minus
                     : *c == '_' ? XK_minus  // with shift
                     : *c == ' ' ? XK_space
                                 : XStringToKeysym(one);
        if (sym == NoSymbol) {
            std::fprintf(stderr, "x_input: cannot type %c\n", *c);
            return false;
        }
        press(dpy, sym, false, upper || *c == '_');
    }
    return true;
}

// Keys sent while a busy machine is still building the dialog are lost, so the
// location is typed again (over what the entry holds) until the dialog goes.
int type_into(const char* title, const char* text) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(ignore_errors);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Window target = wait_viewable(dpy, title, attempt == 0 ? 300 : 10);
        if (!target) {
            if (attempt > 0) return 0;  // the dialog took the last attempt
            std::fprintf(stderr, "x_input: no window titled %s\n", title);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it finish drawing
        XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        press(dpy, XK_l, true);  // the location entry
        press(dpy, XK_a, true);  // all it holds, to be typed over
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!type_text(dpy, text)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(dpy, XK_Return);
        for (int i = 0; i < 100; ++i) {
            XWindowAttributes attributes;
            const Window w = find_window(dpy, DefaultRootWindow(dpy), title);
            if (!w || !XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable) {
                XCloseDisplay(dpy);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::fprintf(stderr, "x_input: the dialog %s did not take the location\n", title);
    XCloseDisplay(dpy);
    return 1;
}

int unmap(const char* title) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const Window target = find_window(dpy, DefaultRootWindow(dpy), title);
    if (!target) {
        std::fprintf(stderr, "x_input: no window titled %s\n", title);
        return 1;
    }
    XUnmapWindow(dpy, target);
    XCloseDisplay(dpy);
    return 0;
}

// The window manager's close request (WM_DELETE_WINDOW), sent to the window itself.
int close_window(const char* title_or_id) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    char* end = nullptr;
    const unsigned long id = std::strtoul(title_or_id, &end, 0);
    const Window target = *end == '\0' ? Window(id) : find_window(dpy, DefaultRootWindow(dpy), title_or_id);
    if (!target) {
        std::fprintf(stderr, "x_input: no window titled %s\n", title_or_id);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, target, False, NoEventMask, &event);
    XCloseDisplay(dpy);
    return 0;
}

int count_colour(const char* title, const char* colour) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const Window target = find_window(dpy, DefaultRootWindow(dpy), title);
    XWindowAttributes attributes;
    if (!target || !XGetWindowAttributes(dpy, target, &attributes)) {
        std::fprintf(stderr, "x_input: no window titled %s\n", title);
        return 1;
    }
    const unsigned long wanted = std::strtoul(colour, nullptr, 16);
    XImage* image = XGetImage(dpy, target, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 1;
    long count = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if ((XGetPixel(image, x, y) & 0xffffff) == wanted) ++count;
    XDestroyImage(image);
    XCloseDisplay(dpy);
    std::printf("%ld\n", count);
    return 0;
}

// The text the clipboard's owner serves, in hex, or "none" when it serves none in time.
std::string clipboard_text_hex(Display* dpy, Window me, Atom clipboard) {
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "X_INPUT_CLIPBOARD", False);
    XConvertSelection(dpy, clipboard, utf8, property, me, CurrentTime);
    XFlush(dpy);
    XEvent reply;
    for (int i = 0; !XCheckTypedWindowEvent(dpy, me, SelectionNotify, &reply); ++i) {
        if (i == 200) return "none";  // an owner that went away answers nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reply.xselection.property == None) return "none";
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, me, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                           &data) != Success)
        return "none";
    std::string hex;
    char digits[3];
    for (unsigned long i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        hex += digits;
    }
    XFree(data);
    return hex;
}

// Straight from the X fixes extension: every change of owner is reported, also those that
// come while the previous one is still being read.
int watch_clipboard() {
    Display* dpy = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (!dpy || !XFixesQueryExtension(dpy, &event_base, &error_base)) return 1;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy, False);
    std::printf("watching\n");
    std::fflush(stdout);
    const char* const changes[] = {"new", "destroyed", "closed"};
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != event_base + XFixesSelectionNotify) continue;
        const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
        const std::string text = notify->owner == None ? "none" : clipboard_text_hex(dpy, me, clipboard);
        std::printf("%s %s\n", changes[notify->subtype <= 2 ? notify->subtype : 0], text.c_str());
        std::fflush(stdout);
    }
}

bool parse_points(const char* text) {
    g_points = {{kSourceX, kSourceY}};
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long x = std::strtol(p, &end, 10);
        if (*end != ',') return false;
        const long y = std::strtol(end + 1, &end, 10);
        g_points.push_back({int(x), int(y)});
        if (*end == ':') ++end;
        else if (*end) return false;
        p = end;
    }
    return g_points.size() > 1;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc == 4 && std::strcmp(argv[1], "type") == 0) return type_into(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "watch-clipboard") == 0) return watch_clipboard();
    if (argc == 3 && std::strcmp(argv[1], "unmap") == 0) return unmap(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "count") == 0) return count_colour(argv[2], argv[3]);
    if (argc < 4 || std::strcmp(argv[1], "drag") != 0 || !parse_points(argv[2])) {
        std::fputs("usage: x_input drag <x>,<y>[:<x>,<y>...] <path>... | x_input type <title> <text> | "
                   "x_input unmap <title> | x_input close <title or id> | x_input count <title> <rrggbb>\n",
                   stderr);
        return 2;
    }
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
    g_timeout_add_seconds(20, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    return 0;
}
