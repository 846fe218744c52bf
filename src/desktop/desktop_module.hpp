// What the executable and the desktop module agree on.
#pragma once

// The module's one exported function: runs the window until the user quits and
// returns the exit status. Start-up failures exit the process with status 101.
extern "C" {
using BrenikDesktopMain = int();
int brenik_desktop_main();
}

inline constexpr const char* kDesktopEntryName = "brenik_desktop_main";

// Installed as lib/<folder>/<file> beside the executable's bin/ folder.
inline constexpr const char* kDesktopModuleFolder = "vantorel-radir";
inline constexpr const char* kDesktopModuleFile = "vantorel-radir-desktop.so";
