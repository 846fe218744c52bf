// Ctrl-C, kill or a closed terminal must leave nothing behind: not an archive's extracted
// copy in the temporary folder, not the named stand-in of an output on a file system without
// unnamed files. (Unnamed temporary outputs vanish with the process by themselves.)
#pragma once

#include <string>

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

// While alive, an interrupt also removes `folder` with everything in it (one at a time: the
// command line extracts at most one archive).
class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(const std::string& folder);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
};

}  // namespace vantorel_vault::cli
