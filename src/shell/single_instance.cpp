#include "shell/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantorel_vault_lib::shell {
namespace {

// How long a start waits for a leaving instance to end: its close waits at most
// a few seconds for the web engine, then the process ends.
constexpr gint64 kLeavingWait = 30 * G_TIME_SPAN_SECOND;
// How long a start waits for the running instance to answer (GLib's own limit
// for a call is 25 s, and registering makes one such call, raising another).
// A live instance answers within moments even on a busy machine: only a
// command that runs on its main thread (a settings write to a slow disk, a
// certificate listing that reads the smart cards) holds it, for a few seconds
// at most. Past twice that the instance is taken to hang, well before a user
// who started the program from the menu and sees nothing gives up.
constexpr std::chrono::seconds kAnswerWait{10};
constexpr gulong kRetryPauseMicroseconds = 50 * 1000;

// An action that only a leaving instance lists: asked for after the activation,
// it tells whether the window was raised.
constexpr const char* kLeavingAction = "leaving";

bool before(gint64 deadline) { return g_get_monotonic_time() < deadline; }

// Cancels the calls made with `cancellable()` once the running instance has had
// its time to answer. The calls block the thread that makes them, so the clock
// runs on a thread of its own.
class AnswerDeadline {
public:
    AnswerDeadline() : cancellable_(g_cancellable_new()), clock_([this] { run(); }) {}
    ~AnswerDeadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        clock_.join();
        g_object_unref(cancellable_);
    }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    // Whether a call failed because the instance had not answered in time.
    bool passed(const GError* failure) const {
        return g_cancellable_is_cancelled(cancellable_) || g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_.wait_for(lock, kAnswerWait, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread clock_;  // last: starts once the members it uses exist
};

// What a call meets when the instance it went to is going away: its objects
// already taken off the bus, its name or connection gone, or the connection
// closing before the answer.
bool met_leaving_instance(const GError* error) {
    if (error == nullptr || error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
            return true;
        default:
            return false;
    }
}

GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr);
}

// The unique name of the connection that holds `name`; empty when none does.
std::string name_owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = bus_call(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
    if (reply == nullptr) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
}

bool connected(GDBusConnection* bus, const std::string& unique_name) {
    GVariant* reply = bus_call(bus, "NameHasOwner", g_variant_new("(s)", unique_name.c_str()), "(b)");
    if (reply == nullptr) return false;
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    return has_owner != FALSE;
}

enum class Activation { raised, leaving, not_answering };

// Asked of the instance itself after the activation: its calls are handled in
// order, so the answer comes once it has handled the activation, and says
// whether it was leaving by then.
Activation activation_outcome(GDBusConnection* bus, const std::string& owner, const char* object_path,
                              const AnswerDeadline& answer) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, owner.c_str(), object_path, "org.gtk.Actions", "Describe",
                                                  g_variant_new("(s)", kLeavingAction), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  -1, answer.cancellable(), &failure);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return Activation::leaving;
    }
    // Not listed: the instance runs, and has raised its window.
    const Activation outcome = met_leaving_instance(failure) ? Activation::leaving
                               : answer.passed(failure)      ? Activation::not_answering
                                                             : Activation::raised;
    g_error_free(failure);
    return outcome;
}

void wait_until_gone(GDBusConnection* bus, const std::string& unique_name, gint64 deadline) {
    while (before(deadline) && connected(bus, unique_name)) g_usleep(kRetryPauseMicroseconds);
}

GtkApplication* new_application(const std::string& identifier, GApplicationFlags flags) {
    return gtk_application_new(identifier.c_str(), flags);
}

// The running instance did not answer: a driven start opens its own window all the same.
bool not_answering(const std::string& identifier, bool own_window_always, Registration& registration,
                   std::string& error) {
    if (own_window_always) {
        registration.application = new_application(identifier, G_APPLICATION_NON_UNIQUE);
        return true;
    }
    registration.not_answering = true;
    error = "the running instance does not answer";
    return false;
}

}  // namespace

bool register_instance(const std::string& identifier, bool own_window_always, Registration& registration,
                       std::string& error) {
    const gint64 deadline = g_get_monotonic_time() + kLeavingWait;
    for (;;) {
        const AnswerDeadline answer;
        GtkApplication* application = new_application(identifier, G_APPLICATION_DEFAULT_FLAGS);
        GError* failure = nullptr;
        // Registering asks a running instance for its actions, which it answers from its main thread.
        if (!g_application_register(G_APPLICATION(application), answer.cancellable(), &failure)) {
            if (answer.passed(failure)) {
                g_error_free(failure);
                g_object_unref(application);
                return not_answering(identifier, own_window_always, registration, error);
            }
            const bool again = met_leaving_instance(failure) && before(deadline);
            if (!again) error = std::string("cannot register the application: ") + failure->message;
            g_error_free(failure);
            g_object_unref(application);
            if (!again) return false;
            g_usleep(kRetryPauseMicroseconds);
            continue;
        }
        if (!g_application_get_is_remote(G_APPLICATION(application))) {
            registration.application = application;
            return true;
        }
        if (own_window_always) {
            g_object_unref(application);
            registration.application = new_application(identifier, G_APPLICATION_NON_UNIQUE);
            return true;
        }
        GDBusConnection* bus =
            G_DBUS_CONNECTION(g_object_ref(g_application_get_dbus_connection(G_APPLICATION(application))));
        const std::string object_path = g_application_get_dbus_object_path(G_APPLICATION(application));
        const std::string owner = name_owner(bus, identifier);
        // Run as a second start, the application only asks the running instance to activate.
        if (!owner.empty()) g_application_run(G_APPLICATION(application), 0, nullptr);
        g_object_unref(application);
        const Activation outcome =
            owner.empty() ? Activation::leaving : activation_outcome(bus, owner, object_path.c_str(), answer);
        if (outcome == Activation::leaving && !owner.empty()) wait_until_gone(bus, owner, deadline);
        g_object_unref(bus);
        if (outcome == Activation::not_answering) return not_answering(identifier, false, registration, error);
        if (outcome == Activation::raised) {
            registration.application = nullptr;
            return true;
        }
        if (!before(deadline)) {
            error = "cannot register the application: the running instance is closing and did not end";
            return false;
        }
    }
}

void mark_instance_leaving(GtkApplication* application) {
    if (application == nullptr || g_action_map_lookup_action(G_ACTION_MAP(application), kLeavingAction)) return;
    GSimpleAction* leaving = g_simple_action_new(kLeavingAction, nullptr);
    g_simple_action_set_enabled(leaving, FALSE);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(leaving));
    g_object_unref(leaving);
}

}  // namespace vantorel_vault_lib::shell
