#include "lib/main_thread.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <glib.h>

namespace vantorel_vault_lib {
namespace {

std::atomic<std::thread::id> g_main_thread_id{};

// Owned by GLib from the invoke on: run() fulfils the promise, the destroy
// notify frees it; a dropped task reaches only the destroy notify.
struct PendingTask {
    std::function<void()> task;
    std::promise<bool> done;
    bool ran = false;
};

gboolean run_pending(gpointer data) {
    auto* pending = static_cast<PendingTask*>(data);
    pending->task();
    pending->ran = true;
    pending->done.set_value(true);
    return G_SOURCE_REMOVE;
}

void drop_pending(gpointer data) {
    auto* pending = static_cast<PendingTask*>(data);
    if (!pending->ran) pending->done.set_value(false);
    delete pending;
}

}  // namespace

void mark_main_thread() { g_main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread_id.load() == std::this_thread::get_id(); }

bool run_on_main_thread(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return true;
    }
    if (g_main_thread_id.load() == std::thread::id{}) return false;  // no main loop was ever started
    auto* pending = new PendingTask{std::move(task), {}, false};
    std::future<bool> done = pending->done.get_future();
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_pending, pending, drop_pending);
    return done.get();
}

}  // namespace vantorel_vault_lib
