// Starts the desktop mode from the module carried inside the executable.
#pragma once

namespace vantorel_vault {

// Exit status of a desktop that could not start, the same as the desktop's own
// start-up failures.
inline constexpr int kDesktopStartFailure = 101;

// Loads the embedded desktop module from memory and runs it; returns the exit
// status. When the module cannot be loaded (e.g. GTK or WebKitGTK missing),
// prints one line on standard error and returns kDesktopStartFailure.
int run_embedded_desktop();

}  // namespace vantorel_vault
