#include "cli/interrupt_cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

namespace vantorel_vault::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];

// Only async-signal-safe calls from here on: readlink, fcntl, fstat, unlink.
bool is_temporary_output(const char* path, std::size_t length) {
    const char* name = path;
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] == '/') name = path + i + 1;
    }
    const std::size_t name_length = length - static_cast<std::size_t>(name - path);
    return name_length > 6 && name[0] == '.' && std::memcmp(path + length - 5, ".part", 5) == 0;
}

void remove_open_temporary_outputs() {
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
        struct stat metadata;
        if (fstat(fd, &metadata) != 0 || !S_ISREG(metadata.st_mode)) continue;
        char link[32] = "/proc/self/fd/";
        char digits[12];
        int count = 0;
        for (int value = fd; value > 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
        std::size_t at = std::strlen(link);
        while (count > 0) link[at++] = digits[--count];
        link[at] = '\0';
        char path[4096];
        const ssize_t length = readlink(link, path, sizeof(path) - 1);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(path) - 1) continue;
        path[length] = '\0';
        if (is_temporary_output(path, static_cast<std::size_t>(length))) unlink(path);
    }
}

extern "C" void clean_up_and_die(int signal_number) {
    remove_open_temporary_outputs();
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
        if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

}  // namespace vantorel_vault::cli
