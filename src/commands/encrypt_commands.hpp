// encrypt_file: one plain file into a .cry document (or a .zip holding one), in password
// mode (a generated password) or certificate mode (a random content key wrapped for the
// user's own identity and/or a recipient's certificate).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_bodies.hpp"
#include "commands/vault_settings.hpp"
#include "models/brenik_doc.hpp"

namespace vantorel_vault_lib::commands::encrypt_commands {

// The reply record {success, outputPath, password, errorKey, errorMessage}.
struct EncryptionResponse {
    static Reply success(const std::string& output_path, std::string_view password);
    static Reply error(const std::string& error_key, const std::string& error_message);
};

// (errorKey, errorMessage) of a refused certificate-mode encryption.
using ErrorPair = std::pair<std::string, std::string>;

struct CertificateEncryptionData {
    brenik::Secret key;             // the 32-byte content key
    std::string password;           // always empty
    std::vector<std::uint8_t> salt; // always empty
    brenik::KewcConfig kewc;
};

// Makes the content key and wraps it for the configured sender identity (settings) and the
// requested recipient (params), with the refusals the page knows.
std::variant<CertificateEncryptionData, ErrorPair> generate_certificate_encryption_data(
    const VaultSettings& settings, const std::optional<CertificateParams>& params);

// The body behind encrypt_file; `read_settings` is asked for the settings once the input has
// been opened (the bench and tests pass their own).
Reply encrypt_file_with_settings(const std::function<VaultSettings()>& read_settings,
                                 const std::string& file_path,
                                 const std::optional<std::string>& output_path,
                                 const std::optional<CertificateParams>& certificate_params,
                                 const std::string& encryption_mode);

}  // namespace vantorel_vault_lib::commands::encrypt_commands
