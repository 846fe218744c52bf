#include "commands/clipboard_commands.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "commands/command_bodies.hpp"
#include "runtime/main_thread.hpp"

namespace vantorel_vault_lib::commands::clipboard_commands {
namespace {

// The page clears the copied password after two minutes; the program does too, so that a page
// that reloaded, stalled or ended takes no password with it that stays on the clipboard.
constexpr guint kClearAfterSeconds = 120;

// What we serve while we own the clipboard. Touched on the main thread only.
struct Offer {
    brenik::Secret text;
    std::uint64_t generation;
};

std::uint64_t g_generation = 0;   // generation of our latest offer
bool g_owned = false;             // the latest offer is still the clipboard's content
guint g_clear_deadline = 0;       // the timeout that clears our offer, 0 when none runs

const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, 0},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
    {const_cast<gchar*>("STRING"), 0, 0},
    {const_cast<gchar*>("TEXT"), 0, 0},
    {const_cast<gchar*>("COMPOUND_TEXT"), 0, 0},
    {const_cast<gchar*>("text/plain"), 0, 0},
};

void serve(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    const std::string_view text = offer->text.text();
    gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

// GTK calls this when another owner (or our own next offer) takes the clipboard. The text is
// wiped as the offer goes.
void released(GtkClipboard*, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    if (offer->generation == g_generation) g_owned = false;
    delete offer;
}

GtkClipboard* desktop_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

guint clear_after_seconds() {
#ifdef BRENIK_AUTOMATION
    // Test builds only: a window test sees the deadline pass without waiting two minutes.
    if (const char* value = std::getenv("BRENIK_TEST_CLIPBOARD_SECONDS")) {
        const long seconds = std::strtol(value, nullptr, 10);
        if (seconds > 0 && seconds <= static_cast<long>(kClearAfterSeconds)) return static_cast<guint>(seconds);
    }
#endif
    return kClearAfterSeconds;
}

void stop_clear_deadline() {
    if (g_clear_deadline != 0) g_source_remove(g_clear_deadline);
    g_clear_deadline = 0;
}

void start_clear_deadline() {
    stop_clear_deadline();
    g_clear_deadline = g_timeout_add_seconds(
        clear_after_seconds(),
        [](gpointer) -> gboolean {
            g_clear_deadline = 0;
            clear_clipboard_on_main_thread();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

std::optional<std::string> offer(brenik::Secret text) {
    GtkClipboard* clipboard = desktop_clipboard();
    if (clipboard == nullptr) return std::string("No display: the clipboard is not available");
    const bool has_text = !text.empty();
    auto* next = new Offer{std::move(text), g_generation + 1};
    // Setting replaces our previous offer first (its release runs with the old generation).
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets), serve, released, next)) {
        delete next;
        return std::string("The clipboard could not be set");
    }
    g_generation = next->generation;
    g_owned = true;
    if (has_text)
        start_clear_deadline();
    else
        stop_clear_deadline();
    return std::nullopt;
}

// Whether the clipboard still holds our latest offer. GTK learns of another program's copy
// from an event it may not have handled yet, so the display is asked as well.
bool holds_our_offer(GtkClipboard* clipboard) {
    return g_owned &&
           gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard), GDK_SELECTION_CLIPBOARD) != nullptr;
}

}  // namespace

std::optional<std::string> set_clipboard_text_on_main_thread(brenik::Secret text) { return offer(std::move(text)); }

std::optional<std::string> clear_clipboard_on_main_thread() {
    stop_clear_deadline();
    if (!g_owned) return std::nullopt;
    GtkClipboard* clipboard = desktop_clipboard();
    if (clipboard == nullptr) return std::string("No display: the clipboard is not available");
    if (!holds_our_offer(clipboard)) return std::nullopt;  // someone copied since: theirs stays
    // An empty text rather than no owner: the clipboard reads empty, as a tool fed no input leaves it.
    auto error = offer(brenik::Secret());
    if (!error) g_owned = false;  // nothing of ours is left to protect
    return error;
}

bool clipboard_holds_our_text_on_main_thread() { return g_owned; }

}  // namespace vantorel_vault_lib::commands::clipboard_commands

namespace vantorel_vault_lib::commands {

namespace {

template <class Task>
PlainReply on_main_thread(Task&& task) {
    std::optional<std::optional<std::string>> outcome = call_on_main_thread(std::forward<Task>(task));
    if (!outcome) return PlainReply::reject(kMainThreadCommunicationError);
    if (*outcome) return PlainReply::reject(**outcome);
    return PlainReply::resolve(nullptr);
}

}  // namespace

PlainReply copy_to_clipboard(const brenik::Secret& text) {
    return on_main_thread([secret = text.copy()]() mutable {
        return clipboard_commands::set_clipboard_text_on_main_thread(std::move(secret));
    });
}

PlainReply clear_clipboard() {
    return on_main_thread([] { return clipboard_commands::clear_clipboard_on_main_thread(); });
}

}  // namespace vantorel_vault_lib::commands
