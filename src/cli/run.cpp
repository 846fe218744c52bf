/*
 * Takes the process from its raw arguments to the result of one subcommand. The arguments are
 * parsed first, and a parser exit ends the process before anything is set up. Otherwise the signal
 * cleanup and the late-failure report are put in place, and only then does the chosen command run,
 * so both cover any output it writes.
 */
#include "cli/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/grammar.hpp"
#include "cli/interrupt_cleanup.hpp"
#include "utils/atomic_file.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault::cli {
namespace {

// The output stands complete under its name; only its survival of a power loss is in doubt.
void warn_of_late_failure(const std::string& path, const brenik::BrenikError& error) {
    const std::string line =
        "Warning: " + path + " is written, but flushing it to the disk failed: " + error.display() + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

CliStatus run(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    ParseOutcome outcome = parse_command_line(args);
    if (auto* exit = std::get_if<ParserExit>(&outcome)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        std::fflush(stdout);
        // std::exit does not run the destructors of local objects, which is harmless to the signal
        // handlers because the cleanup object is not yet built.
        std::exit(exit->status);
    }
    Commands& command = std::get<Commands>(outcome);
    // Must stay a named local: it lives until run returns, so the handlers remain installed for
    // the whole command.
    InterruptCleanup cleanup;
    brenik::AtomicOutputFile::report_late_failures_to(warn_of_late_failure);
    // A password given with -p moves into a Secret; the parsed copies are wiped.
    const auto take_password = [&](std::optional<std::string>& given) -> std::optional<brenik::Secret> {
        // Without a password the arguments are left as they are, and the command receives an empty
        // optional.
        if (!given) return std::nullopt;
        brenik::Secret secret = brenik::Secret::from_text(*given);
        brenik::wipe_text(*given);
        // Nothing here records which argument held the password, so every one is wiped. The
        // command's input and output are strings of their own and keep their text.
        for (std::string& arg : args) brenik::wipe_text(arg);
        return secret;
    };
    if (auto* e = std::get_if<Encrypt>(&command)) {
        return commands::encrypt(e->input, e->output, take_password(e->password), e->algo, e->kdf, e->force,
                                 e->verbose);
    }
    if (auto* d = std::get_if<Decrypt>(&command)) {
        return commands::decrypt(d->input, d->output, take_password(d->password), d->force, d->verbose);
    }
    // Encrypt and Decrypt have returned by now, so Info is the one alternative left and std::get
    // cannot throw.
    const auto& i = std::get<Info>(command);
    return commands::info(i.input, i.verbose);
}

}  // namespace vantorel_vault::cli
