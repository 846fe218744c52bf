// info: what a .cry header says, for a .cry or a ZIP holding one; no password asked.
#include <cstdio>
#include <string>

#include "cli/commands.hpp"
#include "cli/cry_input.hpp"
#include "cli/info_report.hpp"
#include "cli/text.hpp"

namespace vantorel_vault::cli::commands {

CliStatus info(const std::string& input, bool verbose) {
    CLI_TRY(CryInput document, open_cry_input(input, verbose, CryInputUse::Info));
    const std::string report = info_report(input, document.header, verbose);
    std::fwrite(report.data(), 1, report.size(), stdout);
    return {};
}

}  // namespace vantorel_vault::cli::commands
