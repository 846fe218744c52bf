// One instance per user session, named on the session bus by the application's
// identifier. A second start raises the running window and ends. An instance on
// its way out still holds the name for a while (its window closing, its objects
// leaving the bus, its connection closing under the calls made to it): a start
// that meets one waits for it to be gone and becomes the instance itself, so
// that no start fails or ends without a window because another one is closing.
// An instance that does not answer at all (hung, or held still) is waited for
// only a short while: the start then fails and says so.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantorel_vault_lib::shell {

struct Registration {
    GtkApplication* application = nullptr;  // ours to run; none when another instance was raised
    bool not_answering = false;              // on failure: a running instance did not answer in time
};

// Registers on the session bus. `own_window_always` (a driven test start) runs
// an instance of its own beside a running one instead of raising it, also when
// that one does not answer. False with `error` when registering fails for
// another reason than a leaving instance, when one does not end within a
// bounded wait, or when the running instance does not answer (`not_answering`).
bool register_instance(const std::string& identifier, bool own_window_always, Registration& registration,
                       std::string& error);

// From now on this instance is leaving: a start meeting it waits for it to end
// rather than raise it.
void mark_instance_leaving(GtkApplication* application);

}  // namespace vantorel_vault_lib::shell
