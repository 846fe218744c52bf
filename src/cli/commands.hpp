// The three subcommands. Each prints its own progress lines on standard output and
// returns success or one error whose message the entry prints after "Error: ".
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault::cli::commands {

CliStatus encrypt(const std::string& input, const std::optional<std::string>& output,
                  std::optional<brenik::Secret> password, const std::string& algo, const std::string& kdf,
                  bool force, bool verbose);

CliStatus decrypt(const std::string& input, const std::optional<std::string>& output,
                  std::optional<brenik::Secret> password, bool force, bool verbose);

CliStatus info(const std::string& input, bool verbose);

}  // namespace vantorel_vault::cli::commands
