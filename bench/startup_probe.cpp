// Start-up benchmark: starts each program in turn, `runs` times, and measures the
// time from the start of the process to the first picture of its page on screen
// (the window found by its title, with most of its pixels in the blue of the
// page's background: both pages are blue, while an empty window is white or the
// theme's grey).
// Prints each program's median and best, and the ratio of the medians.
//   startup_probe <runs> <bare title> <bare program> <title> <program>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may vanish between two calls

Window find_window(Display* dpy, Window root, const char* title) {
    char* name = nullptr;
    if (XFetchName(dpy, root, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return root;
    }
    Window parent, unused, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, root, &unused, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

bool is_page_blue(unsigned long pixel) {
    const long red = long((pixel >> 16) & 0xff), blue = long(pixel & 0xff);
    return blue >= red + 24;
}

// Painted: more than half of the window's pixels are clearly blue.
bool painted(Display* dpy, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    long coloured = 0;
    for (int y = 0; y < image->height; y += 4)
        for (int x = 0; x < image->width; x += 4)
            if (is_page_blue(XGetPixel(image, x, y))) ++coloured;
    const long samples = long((image->height + 3) / 4) * ((image->width + 3) / 4);
    XDestroyImage(image);
    return coloured * 2 > samples;
}

// Seconds from the start to the first painted page, or a negative value.
double measure(Display* dpy, const char* program, const char* title) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double seconds = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        const Window window = find_window(dpy, DefaultRootWindow(dpy), title);
        if (window && painted(dpy, window)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let its helper processes go
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: startup_probe <runs> <bare title> <bare program> <title> <program>\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("startup_probe: no X display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    std::vector<double> bare, ours;
    for (int i = 0; i < runs; ++i) {
        const double b = measure(dpy, argv[3], argv[2]);
        const double o = measure(dpy, argv[5], argv[4]);
        std::printf("run %d: bare view %.3f s, program %.3f s\n", i + 1, b, o);
        std::fflush(stdout);
        if (b < 0 || o < 0) {
            std::fputs("startup_probe: a window never showed its page\n", stderr);
            return 1;
        }
        bare.push_back(b);
        ours.push_back(o);
    }
    const double mb = median(bare), mo = median(ours);
    std::printf("bare view: median %.3f s, best %.3f s\n", mb, *std::min_element(bare.begin(), bare.end()));
    std::printf("program:   median %.3f s, best %.3f s\n", mo, *std::min_element(ours.begin(), ours.end()));
    std::printf("ratio of medians (program / bare view): %.2f (target at most 1.30)\n", mo / mb);
    return 0;
}
