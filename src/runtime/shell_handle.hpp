// The handle to the running desktop application that the dispatcher hands to
// the command bodies that take it. Bodies that have no use for it drop it.
#pragma once

#include "runtime/main_thread.hpp"

namespace vantorel_vault_lib {

class ShellHandle {
public:
    // Runs `task` on the main thread and waits for it; see call_on_main_thread.
    template <class F>
    auto call_on_main_thread(F&& task) const {
        return vantorel_vault_lib::call_on_main_thread(std::forward<F>(task));
    }
};

}  // namespace vantorel_vault_lib
