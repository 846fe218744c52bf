// info: what a .cry header says, for a .cry or a ZIP holding one; no password asked.
#include <cstdio>

#include "cli/commands.hpp"
#include "cli/cry_input.hpp"
#include "cli/info_report.hpp"
#include "cli/text.hpp"

namespace vantorel_vault::cli::commands {

CliStatus info(const std::string& input, bool verbose) {
    CLI_TRY(CryInput document, open_cry_input(input, verbose, CryInputUse::Info));
    std::fputs(info_report(input, document.header, verbose).c_str(), stdout);
    return {};
}

}  // namespace vantorel_vault::cli::commands
