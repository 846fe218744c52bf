// An interrupted encrypt or decrypt (Ctrl-C, kill, a closed terminal) removes the
// temporary output it was writing, so nothing half-written stays in the folder.
#pragma once

namespace vantorel_vault::cli {

// While alive, SIGINT, SIGTERM and SIGHUP remove this process's temporary outputs
// (the hidden "*.part" files it holds open for writing) and then end the process
// by the same signal. Signals the process was started to ignore stay ignored.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace vantorel_vault::cli
