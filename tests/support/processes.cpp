/*
 * Runs child programs and collects their output in memory until they close it, then reaps them for
 * the exit status. One path goes through the shell, the other forks and executes an argument
 * vector directly, so its arguments need no quoting.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace brenik::test {

int run_shell(const std::string& command, std::string* out, Stderr err) {
    FILE* pipe = ::popen((command + (err == Stderr::Merge ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    const int status = ::pclose(pipe);
    if (out) *out = text;
    // An exit with 3 gives 3; an end by signal gives -1, the same as a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string must_run(const std::string& command) {
    std::string out;
    const int status = run_shell(command, &out, Stderr::Discard);
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << command;
        // The recorded failure marks the test, and the throw keeps the caller from going on with
        // partial output.
        throw std::runtime_error("command failed: " + command);
    }
    return out;
}

int run_program(const std::vector<std::string>& argv, std::string* out, bool quiet) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        if (quiet) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 2);
        }
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the list by this null. If it returns, the child leaves with 127.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    // Output is drained before waiting: a child blocked on a full pipe would never exit. The read
    // ends only once every write end is closed, the parent's own included.
    std::string collected;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0) collected.append(buffer, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace brenik::test
