// Command-line mode: parse the arguments, run one subcommand, hand back its result.
#pragma once

#include "cli/cli_error.hpp"

namespace vantorel_vault::cli {

// Help, version and refused command lines end the process here (status 0 or 2);
// everything else comes back as the subcommand's result.
CliStatus run(int argc, char** argv);

}  // namespace vantorel_vault::cli
