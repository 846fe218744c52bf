/*
 * Turns the settings record into JSON and reads it back with strict type checks. Reading first
 * lets the record helper pick out one value pointer per key, from an object or an array, then
 * walks the keys by index and stores each value in the field that tables of member pointers name
 * for that index. The key list, those tables and the order used for writing must therefore agree.
 * The first bad field ends the reading with an error, and its message goes out through `why`.
 */
#include "commands/vault_settings.hpp"

#include <array>

#include "utils/json_record.hpp"

namespace vantorel_vault_lib::commands {
namespace {

using brenik::certificates::StorageType;

// The position of a key is its index in `values`, `texts` and `optional_texts`, and its place in
// the array form. Adding or moving a key means changing all of these together, as well as
// vault_settings_to_json.
constexpr std::array<const char*, 12> kKeys = {
    "cipherAlgo", "pbkdfAlgo", "encryptionMode", "encryptedFileFormat",
    "myIdSerialNumber", "myIdCommonName", "myIdIssuerOrganization", "myIdIssuerCountry",
    "myIdIssuerName", "myIdStorage", "allowEncryptionWithoutSenderCert", "myLanguage"};

// The caller gets the same JSON error whatever went wrong; the detail leaves only through `why`,
// which may be null.
brenik::Result<VaultSettings> fail(std::string* why, std::string message) {
    if (why) *why = std::move(message);
    return brenik::BrenikError::json();
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

brenik::Result<VaultSettings> from_values(const std::array<const nlohmann::json*, 12>& values,
                                          std::string* why) {
    VaultSettings settings;
    // A null slot means the index is not a required text. Indexes 9 and 10, the storage and the
    // boolean, are null in both tables and are handled by the last two branches of the loop.
    std::array<std::string*, 12> texts = {
        &settings.cipher_algo, &settings.pbkdf_algo, &settings.encryption_mode,
        &settings.encrypted_file_format, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, &settings.my_language};
    std::array<std::optional<std::string>*, 12> optional_texts = {
        nullptr, nullptr, nullptr, nullptr, &settings.my_id_serial_number,
        &settings.my_id_common_name, &settings.my_id_issuer_organization,
        &settings.my_id_issuer_country, &settings.my_id_issuer_name, nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const nlohmann::json* value = values[i];
        std::string key = kKeys[i];
        if (optional_texts[i]) {
            // An absent key and an explicit null both leave the field without a value, since
            // `settings` starts from its defaults.
            if (!value || value->is_null()) continue;
            if (!value->is_string()) return fail(why, "invalid type for `" + key + "`: expected a string");
            *optional_texts[i] = value->get<std::string>();
            continue;
        }
        // Required fields do not fall back to their defaults. A JSON null passes this test, as its
        // pointer is set, and then fails the type check: "cipherAlgo": null reports an invalid
        // type, not a missing field.
        if (!value) return fail(why, "missing field `" + key + "`");
        if (texts[i]) {
            if (!value->is_string()) return fail(why, "invalid type for `" + key + "`: expected a string");
            *texts[i] = value->get<std::string>();
        } else if (key == "myIdStorage") {
            std::string inner;
            auto storage = brenik::certificates::storage_type_from_json(*value, &inner);
            if (!storage) return fail(why, inner);
            settings.my_id_storage = *storage;
        } else {
            // Reached by elimination, so a new key with no table slot and no branch of its own
            // would be read as this boolean.
            if (!value->is_boolean()) return fail(why, "invalid type for `" + key + "`: expected a boolean");
            settings.allow_encryption_without_sender_cert = value->get<bool>();
        }
    }
    return settings;
}

}  // namespace

// The ordered JSON type keeps insertion order, so these assignments fix the order of the keys in
// the output; the plain type would sort them by name.
nlohmann::ordered_json vault_settings_to_json(const VaultSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["cipherAlgo"] = settings.cipher_algo;
    out["pbkdfAlgo"] = settings.pbkdf_algo;
    out["encryptionMode"] = settings.encryption_mode;
    out["encryptedFileFormat"] = settings.encrypted_file_format;
    out["myIdSerialNumber"] = optional_text(settings.my_id_serial_number);
    out["myIdCommonName"] = optional_text(settings.my_id_common_name);
    out["myIdIssuerOrganization"] = optional_text(settings.my_id_issuer_organization);
    out["myIdIssuerCountry"] = optional_text(settings.my_id_issuer_country);
    out["myIdIssuerName"] = optional_text(settings.my_id_issuer_name);
    out["myIdStorage"] = brenik::certificates::storage_type_to_json(settings.my_id_storage);
    out["allowEncryptionWithoutSenderCert"] = settings.allow_encryption_without_sender_cert;
    out["myLanguage"] = settings.my_language;
    return out;
}

brenik::Result<VaultSettings> vault_settings_from_json(const nlohmann::json& value, std::string* why) {
    auto values = brenik::record_field_values(value, kKeys, "VaultSettings", why);
    if (!values) return brenik::BrenikError::json();
    return from_values(*values, why);
}

}  // namespace vantorel_vault_lib::commands
