// The first steps that decrypt and info share: the input must exist, be a .cry or
// a .zip, and (for a ZIP) give up its single .cry; then the header is read.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_error.hpp"
#include "cli/zip_input.hpp"
#include "models/brenik_doc.hpp"

namespace vantorel_vault::cli {

struct CryInput {
    std::string path;          // the document to read (the extracted copy for a ZIP)
    std::string display_path;  // the same as text, ill-formed UTF-8 replaced (for a ZIP: its entry's name, escaped)
    brenik::BrenikDoc header;
    std::optional<ExtractedCry> extracted;  // a ZIP input's copy, gone with this
};

enum class CryInputUse { Decrypt, Info };

// Prints the ZIP lines (verbose), and for Decrypt the "Reading file" line.
CliResult<CryInput> open_cry_input(const std::string& input, bool verbose, CryInputUse use);

}  // namespace vantorel_vault::cli
