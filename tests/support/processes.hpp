// Child programs for tests: a shell line, or an argument vector without a shell.
#pragma once

#include <string>
#include <vector>

namespace brenik::test {

enum class Stderr { Merge, Discard };

// Runs `command` through /bin/sh; returns its exit status (-1 if it did not exit) and its
// standard output in *out (with standard error when `Stderr::Merge`).
int run_shell(const std::string& command, std::string* out = nullptr, Stderr err = Stderr::Merge);
// Like run_shell, but a failure fails the test and throws.
std::string must_run(const std::string& command);

// Runs argv[0] found on PATH with argv; returns its exit status (-1 if it did not exit), its
// standard output in *out; its standard error is discarded when `quiet`.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr, bool quiet = false);

// `text` as one single-quoted shell word.
std::string shell_quote(const std::string& text);

}  // namespace brenik::test
