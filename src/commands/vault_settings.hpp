// VaultSettings: the user's choices for new encryptions, own identity and language,
// with its reply form and the reader of the save_settings argument.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/storage_type.hpp"
#include "utils/result.hpp"

namespace vantorel_vault_lib::commands {

struct VaultSettings {
    std::string cipher_algo = "AES-GCM_AAD_256";
    std::string pbkdf_algo = "PBKDF2";
    std::string encryption_mode = "PASSWORD";
    std::string encrypted_file_format = "cry";
    std::optional<std::string> my_id_serial_number;
    std::optional<std::string> my_id_common_name;
    std::optional<std::string> my_id_issuer_organization;
    std::optional<std::string> my_id_issuer_country;
    std::optional<std::string> my_id_issuer_name;
    brenik::certificates::StorageType my_id_storage;
    bool allow_encryption_without_sender_cert = false;
    std::string my_language = "en";

    static VaultSettings defaults() { return {}; }
    bool operator==(const VaultSettings& other) const = default;
};

// The twelve keys in record order, absent identity values as null.
nlohmann::ordered_json vault_settings_to_json(const VaultSettings& settings);

// The save_settings argument: an object (identity texts optional or null, unknown
// keys ignored) or an array of the twelve values. `why` receives the reader's message.
brenik::Result<VaultSettings> vault_settings_from_json(const nlohmann::json& value,
                                                       std::string* why = nullptr);

}  // namespace vantorel_vault_lib::commands
