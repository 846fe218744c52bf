// Files dragged onto the window from other programs reach the page as the
// events brenik:drag-over (while hovering), brenik:drag-leave (the pointer left)
// and brenik:drag-drop (released inside the window, with the files' paths).
#pragma once

#include "shell/running_shell.hpp"

namespace vantorel_vault_lib::shell {

void connect_drag_and_drop(Shell* shell);

}  // namespace vantorel_vault_lib::shell
