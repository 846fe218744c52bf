// Desktop mode: the window with the page, until the user quits.
#pragma once

namespace vantorel_vault_lib {

// Builds and runs the desktop application. Exits the process with status 101
// when the configuration or the shell cannot be built.
void run();

}  // namespace vantorel_vault_lib
