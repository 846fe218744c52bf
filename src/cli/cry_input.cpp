/*
 * Turns a path from the command line into a parsed .cry header and the path it was read from. A
 * ZIP is checked for its header and unpacked first; from then on the extracted copy stands in for
 * the input, so both kinds end in the same header read. The result owns that copy, and a caller
 * that reads the content later has to keep the result alive until then.
 */
#include "cli/cry_input.hpp"

#include <sys/stat.h>

#include "cli/text.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"
#include "zip/extract.hpp"

namespace vantorel_vault::cli {

CliResult<CryInput> open_cry_input(const std::string& input, bool verbose, CryInputUse use) {
    struct stat metadata {};
    if (stat(input.c_str(), &metadata) != 0) return CliError("File not found: " + input);

    std::string extension = brenik::path_extension(input).value_or("");
    // An extension that is not valid UTF-8 becomes an empty one, so the file is refused below with
    // a message that ends in a bare dot instead of broken bytes.
    if (!brenik::is_valid_utf8(extension)) extension.clear();
    extension = unicode_lowercase(extension);
    if (extension != "cry" && extension != "zip") {
        return CliError("Invalid file format. Expected .cry or .zip file, got ." + extension);
    }

    CryInput document;
    document.path = input;
    if (extension == "zip") {
        if (verbose) say("Detected ZIP archive, validating...");
        auto valid = zip_has_local_header(input);
        if (!valid.ok()) return CliError("Failed to validate ZIP file", std::move(valid).error());
        if (!*valid) return CliError("Invalid ZIP file (magic bytes check failed)");
        if (verbose) say("Extracting .cry file from ZIP...");
        auto extracted = ExtractedCry::extract(input);
        if (!extracted.ok()) {
            brenik::BrenikError error = std::move(extracted).error();
            // A full temporary folder is the user's to mend: say so, as the window does.
            if (brenik::zip::is_out_of_room(error)) {
                std::string message = "Failed to extract .cry from ZIP: " + error.display();
                return CliError(std::move(message), std::move(error));
            }
            return CliError("Failed to extract .cry from ZIP", std::move(error));
        }
        // Ownership moves into the result before the path is taken, because the copy goes with its
        // owner and would be gone when this block ends.
        document.extracted = std::move(*extracted);
        document.path = document.extracted->path();
        document.display_path = document.extracted->display_path();
        if (verbose) {
            say("Extracted to: " + document.display_path);
            if (use == CryInputUse::Info) say("");
        }
    } else {
        document.display_path = brenik::lossy_utf8(document.path);
    }

    if (verbose && use == CryInputUse::Decrypt) say("Reading file: " + document.display_path);
    auto header = brenik::BrenikDoc::from_file(document.path);
    if (!header.ok()) return CliError("Failed to read .cry file", std::move(header).error());
    document.header = std::move(*header);
    return document;
}

}  // namespace vantorel_vault::cli
