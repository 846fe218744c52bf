/*
 * Installs one handler for the three ending signals while an InterruptCleanup lives, and puts the
 * earlier handlers back when it goes. The file-level arrays run parallel to kSignals, so one index
 * ties a signal to its saved action and to whether it was replaced.
 */
#include "cli/interrupt_cleanup.hpp"

#include <csignal>
#include <iterator>

#include "utils/atomic_file.hpp"

namespace vantorel_vault::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];

extern "C" void clean_up_and_die(int signal_number) {
    // Another thread is giving an output its name: it takes the signal once that is done.
    if (!brenik::AtomicOutputFile::remove_stand_ins_before_ending(signal_number)) return;
    // The default action must be back before raising, or this handler would run again. The signal
    // is blocked while its handler runs, so the raised one takes effect on return.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

InterruptCleanup::InterruptCleanup() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        g_installed[i] = current.sa_handler != SIG_IGN;
        if (!g_installed[i]) continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

InterruptCleanup::~InterruptCleanup() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // An ignored signal was skipped above and has no saved action to put back.
        if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

}  // namespace vantorel_vault::cli
