// The session tests own the process's main thread: it runs the GTK main loop (as the desktop
// does) while the test bodies run on a worker thread, so work handed to the main thread is
// served exactly as in the application. Started with --without-main-loop, the process runs
// no loop at all, as a desktop whose loop is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/main_thread.hpp"
#include "session.hpp"

namespace files_session {
bool g_main_loop_running = true;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-main-loop") == 0) files_session::g_main_loop_running = false;
    }
    testing::InitGoogleTest(&argc, argv);
    if (!files_session::g_main_loop_running) {
        int status = 1;
        std::thread tests([&] { status = RUN_ALL_TESTS(); });
        tests.join();
        return status;
    }
    // Without a display the clipboard tests skip, unless the caller promised one (the CTest
    // runner starts its own Xvfb): then a display that cannot be opened fails the suite.
    if (!gtk_init_check(&argc, &argv) && std::getenv("BRENIK_SESSION_DISPLAY_REQUIRED") != nullptr) {
        std::fprintf(stderr, "files_session_tests: cannot open the display \"%s\"\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    vantorel_vault_lib::mark_main_thread();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 1;
    std::thread tests([&] {
        status = RUN_ALL_TESTS();
        g_idle_add(
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    tests.join();
    g_main_loop_unref(loop);
    return status;
}
