// Reads a password from the controlling terminal (never standard input) with echo off.
#pragma once

#include <string>

#include "cli/cli_error.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault::cli {

// Writes `prompt` to standard output without a line end and flushes it
// ("Failed to flush stdout"), then reads one line from /dev/tty with echo off except
// for the line end ("Failed to read password"). The terminal settings are put back
// afterwards, and also when a signal such as Ctrl-C ends the process mid-prompt.
// The line is read straight into a Secret with room reserved beforehand.
CliResult<brenik::Secret> prompt_password(const std::string& prompt);

}  // namespace vantorel_vault::cli
