// The three decryption commands and what they share: resolving a .zip input to its .cry,
// the default output name, opening the content with a 32-byte key, and the reply record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_bodies.hpp"
#include "commands/output_naming.hpp"
#include "models/brenik_doc.hpp"
#include "zip/extract.hpp"

namespace vantorel_vault_lib::commands::decrypt_commands {

// The reply record {success, outputPath, fileName, errorKey, errorMessage}.
struct DecryptionResponse {
    bool success = false;
    std::string output_path;
    std::string file_name;
    std::optional<std::string> error_key;
    std::optional<std::string> error_message;

    static DecryptionResponse ok(std::string output_path, std::string file_name);
    static DecryptionResponse error(std::string file_name, std::string error_key, std::string error_message);
    Reply to_json() const;
};

// The .cry to read for an input: the input itself, or the copy extracted from a .zip into an
// unnamed temporary file that goes when this object dies.
struct CryInput {
    std::string input_path;
    std::string cry_path;
    brenik::zip::ExtractedEntry extraction;
};

std::variant<CryInput, DecryptionResponse> get_cry_path(const std::string& file_path);

// Opens the document's content with `key` into `output` (written to an unnamed temporary file
// that takes its name only when every byte has been authenticated; output.path() then says which).
std::optional<DecryptionResponse> decrypt_with_key(const brenik::BrenikDoc& doc, brenik::ByteView key,
                                                   const std::string& cry_path, OutputName& output);

// (errorKey, errorMessage) of a key that could not be obtained.
using ErrorPair = std::pair<std::string, std::string>;
using KeyOrError = std::variant<brenik::Secret, ErrorPair>;

// The content key of certificate decryption, from the certificate store's private keys. Run on
// the command's worker thread, never the window's: a locked Secret Service asks the user first.
KeyOrError decrypt_kewc_with_identity(const std::string& serial_number, const std::string& common_name,
                                      const brenik::Secret* password, const brenik::KewcConfig& kewc);
KeyOrError decrypt_kewc_with_any_identity(const brenik::Secret* password, const brenik::KewcConfig& kewc);

}  // namespace vantorel_vault_lib::commands::decrypt_commands
