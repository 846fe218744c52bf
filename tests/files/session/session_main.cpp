// The session tests own the process's main thread: it runs the GTK main loop (as the desktop
// does) while each test body runs on a worker thread, so work handed to the main thread is
// served exactly as in the application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "lib/main_thread.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Without a display the clipboard tests skip; the rest needs only the loop.
    gtk_init_check(&argc, &argv);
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
