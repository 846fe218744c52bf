#include "cli/terminal_prompt.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/text.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli {
namespace {

// Shared with the signal handler: the terminal to restore and how.
volatile sig_atomic_t g_restore_fd = -1;
struct termios g_saved_settings;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kRestoringSignals)];

extern "C" void restore_terminal_and_die(int signal_number) {
    const int fd = g_restore_fd;
    if (fd >= 0) {
        tcsetattr(fd, TCSAFLUSH, &g_saved_settings);
        // The echoed line end never came; end the prompt's line so the shell starts clean.
        (void)!write(fd, "\n", 1);
    }
    // Hand the signal on to what was there before (the run's own cleanup, or the default that
    // ends the process by the same signal): it is delivered once this handler returns.
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
        if (kRestoringSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
    }
    raise(signal_number);
}

// Echo-off state of one prompt (one at a time); its destructor restores the terminal and the
// signal handlers.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {}
    bool begin() {
        if (tcgetattr(fd_, &g_saved_settings) != 0) return false;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_die;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            // A signal the process was started to ignore stays ignored.
            sigaction(kRestoringSignals[i], nullptr, &g_previous[i]);
            if (g_previous[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &action, nullptr);
        }
        g_restore_fd = fd_;
        armed_ = true;
        struct termios quiet = g_saved_settings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ECHONL;  // the line end is still echoed
        return tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!armed_) return;
        tcsetattr(fd_, TCSAFLUSH, &g_saved_settings);
        g_restore_fd = -1;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            sigaction(kRestoringSignals[i], &g_previous[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    bool armed_ = false;
};

brenik::BrenikError last_os_error() { return brenik::BrenikError::from_errno(errno); }

// Room for any password typed by hand; a longer one still works, its old buffers wiped.
constexpr std::size_t kPasswordReserve = 1024;

CliResult<brenik::Secret> read_line_without_echo() {
    constexpr const char* failure = "Failed to read password";
    const brenik::UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return CliError(failure, last_os_error());
    const int fd = tty.get();

    brenik::Secret line;
    line.reserve(kPasswordReserve);
    {
        EchoOff echo_off(fd);
        if (!echo_off.begin()) return CliError(failure, last_os_error());
        for (;;) {
            char byte;
            const ssize_t n = read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return CliError(failure, last_os_error());
            if (n == 0) return CliError(failure, brenik::BrenikError::io("unexpected end of input"));
            if (byte == '\n') break;
            line.push_back(static_cast<std::uint8_t>(byte));
            byte = 0;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!brenik::is_valid_utf8(line.text())) {
        return CliError(failure, brenik::BrenikError::io("stream did not contain valid UTF-8"));
    }
    return line;
}

}  // namespace

CliResult<brenik::Secret> prompt_password(const std::string& prompt) {
    std::FILE* out = message_stream();
    std::fputs(prompt.c_str(), out);
    if (std::fflush(out) != 0) return CliError("Failed to flush stdout", last_os_error());
    return read_line_without_echo();
}

}  // namespace vantorel_vault::cli
