// Ctrl-C, kill or a closed terminal must leave nothing behind: not the named stand-in of an
// output on a file system without unnamed files. (Unnamed temporary outputs and the copies
// taken of inputs have no name: they vanish with the process by themselves.)
#pragma once

namespace vantorel_vault::cli {

// While alive, SIGINT, SIGTERM and SIGHUP clean up as above and then end the process by the
// same signal. Signals the process was started to ignore stay ignored. One per run.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace vantorel_vault::cli
