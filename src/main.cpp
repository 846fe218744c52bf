// One executable, two modes: any argument after the program name selects the command
// line; none starts the desktop application.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/run.hpp"

#ifdef BRENIK_HAS_DESKTOP
#include "desktop/desktop_loader.hpp"
#endif

namespace {

// The only place that knows how the desktop mode is started: from a module installed
// beside the executable, so the command line never loads GTK or WebKitGTK.
int start_desktop() {
#ifdef BRENIK_HAS_DESKTOP
    return vantorel_vault::run_desktop_module();
#else
    std::fputs("vantorel-vault: the desktop mode is not part of this build; run 'vantorel-vault --help' "
               "for the command line\n",
               stderr);
    return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe must come back as a write error, not kill the process mid-file.
    std::signal(SIGPIPE, SIG_IGN);
    // So must a file-size limit (ulimit -f): the write fails with EFBIG and the output is
    // cleaned up, where SIGXFSZ would end the process before anything could be.
    std::signal(SIGXFSZ, SIG_IGN);

    // Counted, never decoded: an argument in any encoding selects the command line.
    if (argc > 1) {
        vantorel_vault::cli::CliStatus status = vantorel_vault::cli::run(argc, argv);
        // Progress already printed stays before the error line.
        std::fflush(stdout);
        if (!status.ok()) {
            // Written whole: a header text may hold any character, NUL included.
            const std::string line = "Error: " + status.error().message + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            return 1;
        }
        return 0;
    }
    return start_desktop();
}
