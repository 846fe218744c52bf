// The clipboard commands: the generated password goes onto the desktop clipboard and is
// cleared again, by the page's countdown or at the latest when the program's own deadline
// passes. GTK owns the clipboard, so the work runs on the main thread.
#pragma once

#include <optional>
#include <string>

#include "utils/secret.hpp"

namespace vantorel_vault_lib::commands::clipboard_commands {

// Main-thread parts. Each gives nothing on success or the text the call is rejected with.
// Puts `text` on the clipboard and remembers that we own it; a text that is not empty is
// cleared when the deadline passes (two minutes, as the page's countdown).
std::optional<std::string> set_clipboard_text_on_main_thread(brenik::Secret text);
// Empties the clipboard, but only while it still holds the text we put there: a later copy
// by the user (in any program) is left alone. Also what the window does when the page that
// copied is gone (reloaded, ended, closed).
std::optional<std::string> clear_clipboard_on_main_thread();
// True while the clipboard holds what we last put there.
bool clipboard_holds_our_text_on_main_thread();

}  // namespace vantorel_vault_lib::commands::clipboard_commands
