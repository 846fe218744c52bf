#include "commands/clipboard_commands.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace vantorel_vault_lib::commands::clipboard_commands {
namespace {

// What we serve while we own the clipboard. Touched on the main thread only.
struct Offer {
    std::string text;
    std::uint64_t generation;
};

std::uint64_t g_generation = 0;   // generation of our latest offer
bool g_owned = false;             // the latest offer is still the clipboard's content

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
    gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
}

// GTK calls this when another owner (or our own next offer) takes the clipboard.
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

std::optional<std::string> offer(const std::string& text) {
    GtkClipboard* clipboard = desktop_clipboard();
    if (clipboard == nullptr) return std::string("No display: the clipboard is not available");
    auto* next = new Offer{text, g_generation + 1};
    // Setting replaces our previous offer first (its release runs with the old generation).
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets), serve, released, next)) {
        delete next;
        return std::string("The clipboard could not be set");
    }
    g_generation = next->generation;
    g_owned = true;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> set_clipboard_text_on_main_thread(const std::string& text) { return offer(text); }

std::optional<std::string> clear_clipboard_on_main_thread() {
    if (!g_owned) return std::nullopt;
    if (desktop_clipboard() == nullptr) return std::string("No display: the clipboard is not available");
    // An empty text rather than no owner: the clipboard reads empty, as a tool fed no input leaves it.
    auto error = offer(std::string());
    if (!error) g_owned = false;  // nothing of ours is left to protect
    return error;
}

bool clipboard_holds_our_text_on_main_thread() { return g_owned; }

}  // namespace vantorel_vault_lib::commands::clipboard_commands

#include "commands/command_bodies.hpp"
#include "runtime/main_thread.hpp"

namespace vantorel_vault_lib::commands {

namespace {

PlainReply on_main_thread(std::function<std::optional<std::string>()> task) {
    std::optional<std::optional<std::string>> outcome = call_on_main_thread(std::move(task));
    if (!outcome) return PlainReply::reject(kMainThreadCommunicationError);
    if (*outcome) return PlainReply::reject(**outcome);
    return PlainReply::resolve(nullptr);
}

}  // namespace

PlainReply copy_to_clipboard(const std::string& text) {
    return on_main_thread([text] { return clipboard_commands::set_clipboard_text_on_main_thread(text); });
}

PlainReply clear_clipboard() {
    return on_main_thread([] { return clipboard_commands::clear_clipboard_on_main_thread(); });
}

}  // namespace vantorel_vault_lib::commands
