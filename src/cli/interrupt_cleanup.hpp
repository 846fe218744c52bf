// Ctrl-C, kill or a closed terminal must not leave an archive's extracted copy behind in the
// temporary folder. Outputs need nothing here: until commit they are unnamed files, which
// vanish with the process.
#pragma once

#include <string>

namespace vantorel_vault::cli {

// While alive, SIGINT, SIGTERM and SIGHUP remove `folder` with everything in it and then
// end the process by the same signal. Signals the process was started to ignore stay
// ignored. One at a time (the command line extracts at most one archive).
class InterruptCleanup {
public:
    explicit InterruptCleanup(const std::string& folder);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace vantorel_vault::cli
