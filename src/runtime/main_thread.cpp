#include "runtime/main_thread.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <glib.h>

namespace vantorel_vault_lib {
namespace {

std::atomic<std::thread::id> g_main_thread_id{};

// A task waiting for the main loop. GLib owns it from the attach on: the
// callback runs it, the destroy notify frees it; a task whose source is
// destroyed unrun reaches only the destroy notify, which reports the drop.
struct PendingTask {
    std::function<void()> task;
    std::promise<bool> done;
    GSource* source = nullptr;
    bool ran = false;
};

std::mutex g_mutex;
bool g_closed = false;
std::unordered_set<GSource*> g_pending;  // each holds a reference of ours

void forget(GSource* source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending.erase(source)) g_source_unref(source);
}

gboolean run_pending(gpointer data) {
    auto* pending = static_cast<PendingTask*>(data);
    forget(pending->source);
    // A task that throws counts as dropped: the exception must not unwind
    // through the main loop's C frames.
    bool ran = true;
    try {
        pending->task();
    } catch (...) {
        ran = false;
    }
    pending->ran = true;
    pending->done.set_value(ran);
    return G_SOURCE_REMOVE;
}

void drop_pending(gpointer data) {
    auto* pending = static_cast<PendingTask*>(data);
    if (!pending->ran) pending->done.set_value(false);
    delete pending;
}

}  // namespace

void mark_main_thread() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_main_thread_id.store(std::this_thread::get_id());
    g_closed = false;
}

bool on_main_thread() { return g_main_thread_id.load() == std::this_thread::get_id(); }

void close_main_thread() {
    std::unordered_set<GSource*> dropped;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = true;
        dropped.swap(g_pending);
    }
    for (GSource* source : dropped) {
        g_source_destroy(source);  // its destroy notify tells the waiting caller
        g_source_unref(source);
    }
}

bool run_on_main_thread(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return true;
    }
    auto* pending = new PendingTask{std::move(task), {}, nullptr, false};
    std::future<bool> done = pending->done.get_future();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_closed || g_main_thread_id.load() == std::thread::id{}) {
            delete pending;
            return false;  // no main loop to run it
        }
        pending->source = g_idle_source_new();
        g_source_set_priority(pending->source, G_PRIORITY_DEFAULT);
        g_source_set_callback(pending->source, run_pending, pending, drop_pending);
        g_pending.insert(pending->source);  // our reference, dropped by forget/close
        g_source_attach(pending->source, nullptr);
    }
    return done.get();
}

}  // namespace vantorel_vault_lib
