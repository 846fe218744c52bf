#include "cli/interrupt_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "utils/atomic_file.hpp"

namespace vantorel_vault::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];
char g_folder[PATH_MAX];

// Only async-signal-safe calls from here on: openat, getdents64, unlinkat, close.
// Entries are removed while their folder is read, so each folder is read until empty.
void remove_tree_at(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
    if (depth > 64) return;
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    for (int pass = 0; pass < 8 && unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno == ENOTEMPTY; ++pass) {
        lseek(folder, 0, SEEK_SET);
        alignas(struct dirent64) char buffer[1024];
        ssize_t length;
        while ((length = getdents64(folder, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    remove_tree_at(folder, entry->d_name, depth + 1);
                }
                at += entry->d_reclen;
            }
        }
    }
    close(folder);
}

extern "C" void clean_up_and_die(int signal_number) {
    if (g_folder[0] != '\0') remove_tree_at(AT_FDCWD, g_folder, 0);
    brenik::AtomicOutputFile::remove_stand_ins_now();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& folder) {
    if (folder.size() < sizeof g_folder) std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
}

RemovedOnInterrupt::~RemovedOnInterrupt() { g_folder[0] = '\0'; }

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
        if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

}  // namespace vantorel_vault::cli
