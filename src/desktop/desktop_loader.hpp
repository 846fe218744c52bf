// Starts the desktop mode from the module installed beside the executable.
#pragma once

#include <string>

namespace vantorel_vault {

// Exit status of a desktop that could not start, the same as the desktop's own
// start-up failures.
inline constexpr int kDesktopStartFailure = 101;

// Where the module lives: "../lib/vantorel-radir/<module>" from the folder of
// the running executable (read from /proc/self/exe), the same in the build
// tree and once installed.
std::string desktop_module_path();

// Loads the desktop module and runs it; returns the exit status. When the
// module cannot be loaded (missing, or GTK or WebKitGTK missing), prints one
// line on standard error and returns kDesktopStartFailure.
int run_desktop_module();

}  // namespace vantorel_vault
