// Shared by the session tests: whether this process runs the main loop.
#pragma once

namespace files_session {
// False in the child started with --without-main-loop, where nobody serves the main thread.
extern bool g_main_loop_running;
}  // namespace files_session
