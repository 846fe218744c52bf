// Bodies of the settings and certificate commands. Each returns its reply record
// with every key written in record order (absent values as null).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/certificate_detail.hpp"
#include "commands/settings_store.hpp"
#include "commands/vault_settings.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault_lib::commands::commands {

// Settings as get_settings answers them: stored values over the defaults, the
// saved identity cleared (in the reply always, in the file only when the listing
// worked and the identity is gone) when the certificate store does not offer it.
// `store` null means the store could not be opened: the defaults.
VaultSettings read_settings(const std::shared_ptr<SettingsStore>& store);
// The same over the process's settings store (what encryption reads).
VaultSettings read_settings();

// SettingsResponse {success, settings, errorKey}.
nlohmann::ordered_json get_settings(const std::shared_ptr<SettingsStore>& store);
nlohmann::ordered_json save_settings(const std::shared_ptr<SettingsStore>& store,
                                     const VaultSettings& settings);
nlohmann::ordered_json save_identity(
    const std::shared_ptr<SettingsStore>& store,
    const std::optional<brenik::certificates::CertificateDetail>& certificate);

// The same over the process's settings store.
nlohmann::ordered_json get_settings();
nlohmann::ordered_json save_settings(const VaultSettings& settings);
nlohmann::ordered_json save_identity(
    const std::optional<brenik::certificates::CertificateDetail>& certificate);

// CertificateListResponse {success, certificates, errorKey}.
nlohmann::ordered_json list_certificates();
nlohmann::ordered_json list_identity_certificates();
// CertificateImportResponse {success, certificate, errorKey}.
nlohmann::ordered_json import_certificate(const std::string& file_path);
nlohmann::ordered_json import_p12_certificate(const std::string& file_path, const brenik::Secret& password);

}  // namespace vantorel_vault_lib::commands::commands
