// Hands work to the thread that runs the GTK main loop (window and clipboard work that must
// not run on a worker) and waits for its result. Nothing that may wait on the user, such as a
// Secret Service unlock prompt, goes there: the window would stop answering meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vantorel_vault_lib {

// The text a caller reports when the main loop dropped its task.
inline constexpr const char* kMainThreadCommunicationError = "Main thread communication error";

// Runs `task` on the main thread and blocks until it has run. Returns false
// (and the task never runs) when the main loop is gone or drops the task.
// Called on the main thread itself, the task runs at once.
bool run_on_main_thread(std::function<void()> task);

// Typed form: the task's value, or none when the task was dropped
// (report kMainThreadCommunicationError then).
template <class F, class T = std::invoke_result_t<F>>
std::optional<T> call_on_main_thread(F&& task) {
    static_assert(!std::is_void_v<T>, "use run_on_main_thread for tasks without a value");
    std::optional<T> result;
    bool ran = run_on_main_thread([&] { result.emplace(task()); });
    if (!ran) return std::nullopt;
    return result;
}

// Marks the calling thread as the main thread (done by the shell before its loop
// starts, and by tests that run a loop of their own).
void mark_main_thread();
bool on_main_thread();

// The main loop has ended: tasks still waiting, and any handed over later,
// are dropped (their callers see the failure).
void close_main_thread();

}  // namespace vantorel_vault_lib
