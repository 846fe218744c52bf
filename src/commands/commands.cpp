/*
 * Keeps the vault settings and the certificate operations behind the page's commands, answering
 * each operation with a JSON record of a success flag, a payload and an error key. The
 * dispatcher's entry points at the end turn JSON into typed values and call the inner functions,
 * which open the settings store or create a certificate store afresh per call. Settings and
 * certificates meet in the stored identity: reading the settings also looks that identity up in
 * the certificate store, so a read can change what is stored. Saving settings echoes the given
 * values, while saving an identity reads everything back through that same lookup.
 */
#include "commands/commands.hpp"

#include "commands/command_bodies.hpp"

#include "certificates/certificate_store.hpp"
#include "certificates/file_bytes.hpp"
#include "certificates/keychain_store.hpp"
#include "certificates/pem_certificate.hpp"

namespace vantorel_vault_lib::commands::commands {
namespace {

namespace certs = brenik::certificates;
using nlohmann::ordered_json;

// The single key for a save that failed: a settings store that did not open, a write that failed,
// or an argument that could not be read.
constexpr const char* kSettingsSaveKey = "settingsSave";
// The order matters: save_settings pairs these keys by index with its own array of values, so a
// key added or moved here needs the same change there and in its loop bound. myIdStorage is left
// out because it is not a plain text and is converted separately.
constexpr const char* kIdentityTextKeys[] = {"myIdSerialNumber", "myIdCommonName",
                                             "myIdIssuerOrganization", "myIdIssuerCountry",
                                             "myIdIssuerName"};

ordered_json error_key(const brenik::BrenikError& error) {
    return std::string(error.localization_key());
}

// All three keys are written whatever the outcome; absent settings and a null `key` become JSON
// null.
ordered_json settings_reply(bool success, const std::optional<VaultSettings>& settings,
                            const char* key) {
    ordered_json reply = ordered_json::object();
    reply["success"] = success;
    reply["settings"] = settings ? vault_settings_to_json(*settings) : ordered_json(nullptr);
    reply["errorKey"] = key ? ordered_json(key) : ordered_json(nullptr);
    return reply;
}

ordered_json list_reply(bool success, ordered_json certificates, ordered_json key) {
    ordered_json reply = ordered_json::object();
    reply["success"] = success;
    reply["certificates"] = std::move(certificates);
    reply["errorKey"] = std::move(key);
    return reply;
}

// Takes the whole result so that the import functions can hand over a bare error as well: it
// converts to a failed result and gives the same record.
ordered_json import_reply(const brenik::Result<certs::CertificateHandle>& imported) {
    ordered_json reply = ordered_json::object();
    reply["success"] = imported.ok();
    reply["certificate"] = imported ? certs::certificate_detail_to_json(imported->detail())
                                    : ordered_json(nullptr);
    reply["errorKey"] = imported ? ordered_json(nullptr) : error_key(imported.error());
    return reply;
}

// A value of another type counts as missing: a stored number 5 gives the fallback. A stored empty
// text is kept as it is.
std::string text_or(const std::optional<nlohmann::json>& value, const std::string& fallback) {
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::string> optional_text(const std::optional<nlohmann::json>& value) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// ListingFailed is kept apart from Absent because only Absent lets read_settings erase the stored
// identity.
enum class IdentityCheck { Present, Absent, ListingFailed };

// Serial number and common name must both match exactly, on the same handle. Only identities
// listed for encryption are searched, so one the store does not list for that use counts as
// Absent.
IdentityCheck check_identity(const std::string& serial_number, const std::string& common_name) {
    auto store = certs::create_store();
    if (!store) return IdentityCheck::ListingFailed;
    auto identities = (*store)->list_identities(certs::kUsageEncryption);
    if (!identities) return IdentityCheck::ListingFailed;
    for (const certs::CertificateHandle& handle : *identities) {
        if (handle.detail().serial_number == serial_number &&
            handle.detail().common_name == common_name) {
            return IdentityCheck::Present;
        }
    }
    return IdentityCheck::Absent;
}

// On failure `certificates` is an empty array, not null, so a caller must look at `success` to
// tell a failed listing from an empty store.
ordered_json list_with(bool identities) {
    auto store = certs::create_store();
    if (!store) return list_reply(false, ordered_json::array(), error_key(store.error()));
    auto listed = identities ? (*store)->list_identities(certs::kUsageEncryption)
                             : (*store)->list_certificates(certs::kUsageEncryption);
    if (!listed) return list_reply(false, ordered_json::array(), error_key(listed.error()));
    ordered_json details = ordered_json::array();
    for (const certs::CertificateHandle& handle : *listed) {
        details.push_back(certs::certificate_detail_to_json(handle.detail()));
    }
    return list_reply(true, std::move(details), nullptr);
}

// The imports act on the user's KeychainStore (or the store installed for tests).
template <class Import>
brenik::Result<certs::CertificateHandle> with_keychain_store(Import&& import) {
    // A store that could not be created, or one of another class, falls through to a local
    // KeychainStore, and the creation error is dropped: the import then reports its own outcome.
    // Both stores live until `import` has returned.
    auto store = certs::create_store();
    if (store) {
        if (auto* keychain = dynamic_cast<certs::KeychainStore*>(store->get())) return import(*keychain);
    }
    certs::KeychainStore fallback;
    return import(fallback);
}

// Null when the store cannot be opened: reading then gives the defaults, and saving gives the
// failure record.
std::shared_ptr<SettingsStore> open_store() {
    auto store = SettingsStore::open();
    return store ? *store : nullptr;
}

}  // namespace

// Starts from the defaults and overrides each field only with a stored value of the right type, so
// a damaged entry costs that one setting and not the rest.
VaultSettings read_settings(const std::shared_ptr<SettingsStore>& store) {
    VaultSettings settings;
    if (!store) return settings;
    settings.cipher_algo = text_or(store->get("cipherAlgo"), settings.cipher_algo);
    settings.pbkdf_algo = text_or(store->get("pbkdfAlgo"), settings.pbkdf_algo);
    settings.encryption_mode = text_or(store->get("encryptionMode"), settings.encryption_mode);
    settings.encrypted_file_format =
        text_or(store->get("encryptedFileFormat"), settings.encrypted_file_format);
    settings.my_id_serial_number = optional_text(store->get("myIdSerialNumber"));
    settings.my_id_common_name = optional_text(store->get("myIdCommonName"));
    settings.my_id_issuer_organization = optional_text(store->get("myIdIssuerOrganization"));
    settings.my_id_issuer_country = optional_text(store->get("myIdIssuerCountry"));
    settings.my_id_issuer_name = optional_text(store->get("myIdIssuerName"));
    if (auto storage = store->get("myIdStorage")) {
        // A stored storage type that cannot be read leaves the default in place.
        auto read = certs::storage_type_from_json(*storage);
        if (read) settings.my_id_storage = *read;
    }
    auto allow = store->get("allowEncryptionWithoutSenderCert");
    // Strictly a JSON true: a missing entry, or the text "true", reads as false.
    settings.allow_encryption_without_sender_cert = allow && allow->is_boolean() && allow->get<bool>();
    settings.my_language = text_or(store->get("myLanguage"), settings.my_language);

    // Without both a serial number and a common name there is nothing to look up, so the remaining
    // identity fields are returned as stored.
    if (settings.my_id_serial_number && !settings.my_id_serial_number->empty() &&
        settings.my_id_common_name && !settings.my_id_common_name->empty()) {
        IdentityCheck check = check_identity(*settings.my_id_serial_number, *settings.my_id_common_name);
        if (check != IdentityCheck::Present) {
            if (check == IdentityCheck::Absent) {
                // Forget it for good only when the store could say it is gone; a
                // failed listing (a locked keyring, say) must not lose the choice.
                for (const char* key : kIdentityTextKeys) store->set(key, nullptr);
                store->set("myIdStorage", certs::storage_type_to_value(certs::StorageType::unknown()));
                (void)store->save();
            }
            // Done for Absent and ListingFailed alike, so the caller never gets an identity that
            // was not found. After a failed listing only this copy is emptied; the stored texts
            // stay, and a later read can find the identity again.
            settings.my_id_serial_number.reset();
            settings.my_id_common_name.reset();
            settings.my_id_issuer_organization.reset();
            settings.my_id_issuer_country.reset();
            settings.my_id_issuer_name.reset();
            settings.my_id_storage = certs::StorageType::unknown();
        }
    }
    return settings;
}

VaultSettings read_settings() { return read_settings(open_store()); }

ordered_json get_settings(const std::shared_ptr<SettingsStore>& store) {
    return settings_reply(true, read_settings(store), nullptr);
}

ordered_json save_settings(const std::shared_ptr<SettingsStore>& store, const VaultSettings& settings) {
    if (!store) return settings_reply(false, std::nullopt, kSettingsSaveKey);
    store->set("cipherAlgo", settings.cipher_algo);
    store->set("pbkdfAlgo", settings.pbkdf_algo);
    store->set("encryptionMode", settings.encryption_mode);
    store->set("encryptedFileFormat", settings.encrypted_file_format);
    const std::optional<std::string>* identity_values[] = {
        &settings.my_id_serial_number, &settings.my_id_common_name,
        &settings.my_id_issuer_organization, &settings.my_id_issuer_country,
        &settings.my_id_issuer_name};
    // An absent text leaves the stored one untouched: with only the serial number given, only
    // myIdSerialNumber is written. Removing an identity is the work of save_identity.
    for (std::size_t i = 0; i < 5; ++i) {
        if (*identity_values[i]) store->set(kIdentityTextKeys[i], **identity_values[i]);
    }
    store->set("myIdStorage", certs::storage_type_to_value(settings.my_id_storage));
    store->set("allowEncryptionWithoutSenderCert", settings.allow_encryption_without_sender_cert);
    store->set("myLanguage", settings.my_language);
    if (!store->save()) return settings_reply(false, std::nullopt, kSettingsSaveKey);
    // The reply repeats the values passed in, without reading them back or looking up the
    // identity.
    return settings_reply(true, settings, nullptr);
}

ordered_json save_identity(const std::shared_ptr<SettingsStore>& store,
                           const std::optional<certs::CertificateDetail>& certificate) {
    if (!store) return settings_reply(false, std::nullopt, kSettingsSaveKey);
    if (certificate) {
        store->set("myIdSerialNumber", certificate->serial_number);
        store->set("myIdCommonName", certificate->common_name);
        store->set("myIdIssuerOrganization", certificate->issuer_organization);
        store->set("myIdIssuerCountry", certificate->issuer_country);
        store->set("myIdIssuerName", certificate->issuer_name);
        store->set("myIdStorage", certs::storage_type_to_value(certificate->storage));
    } else {
        // No certificate means no identity: the entries are removed, where read_settings sets them
        // to null. Both read back as absent.
        for (const char* key : kIdentityTextKeys) store->remove(key);
        store->remove("myIdStorage");
    }
    if (!store->save()) return settings_reply(false, std::nullopt, kSettingsSaveKey);
    // Reading back runs the identity lookup, so an identity the certificate store does not list is
    // dropped again at once: the reply then has `success` true and null identity texts.
    return get_settings(store);
}

ordered_json get_settings() { return get_settings(open_store()); }
ordered_json save_settings(const VaultSettings& settings) { return save_settings(open_store(), settings); }
ordered_json save_identity(const std::optional<certs::CertificateDetail>& certificate) {
    return save_identity(open_store(), certificate);
}

ordered_json list_certificates() { return list_with(false); }

ordered_json list_identity_certificates() { return list_with(true); }

ordered_json import_certificate(const std::string& file_path) {
    auto content = certs::read_file_bytes(file_path);
    // Whatever stopped the read, the page gets this one error.
    if (!content) return import_reply(brenik::BrenikError(brenik::BrenikError::Kind::ReadingFileContent));
    // Converted before a certificate store is opened, so content that holds no usable certificate
    // ends here with the converter's own error.
    auto der = certs::certificate_der_from_file_content(*content);
    if (!der) return import_reply(std::move(der).error());
    return import_reply(with_keychain_store(
        [&](certs::KeychainStore& store) { return store.import_certificate_der(*der); }));
}

ordered_json import_p12_certificate(const std::string& file_path, const brenik::Secret& password) {
    auto content = certs::read_file_bytes(file_path);
    if (!content) return import_reply(brenik::BrenikError(brenik::BrenikError::Kind::ReadingFileContent));
    // The bytes go to the store as read, together with the password; no check of the container
    // happens here first.
    return import_reply(with_keychain_store(
        [&](certs::KeychainStore& store) { return store.import_p12(*content, password); }));
}

}  // namespace vantorel_vault_lib::commands::commands

// The dispatcher's entry points: arguments arrive as checked JSON values.
namespace vantorel_vault_lib::commands {

std::optional<std::string> check_vault_settings_argument(const nlohmann::json& value) {
    std::string why;
    if (vault_settings_from_json(value, &why)) return std::nullopt;
    return why;
}

std::optional<std::string> check_certificate_detail_argument(const nlohmann::json& value) {
    std::string why;
    if (brenik::certificates::certificate_detail_from_json(value, &why)) return std::nullopt;
    return why;
}

// Inside this namespace `commands::` names the nested namespace of the same name, so these entry
// points reach the inner functions and do not call themselves.
Reply get_settings(ShellHandle&) { return commands::get_settings(); }

Reply save_settings(ShellHandle&, const nlohmann::json& settings) {
    auto read = vault_settings_from_json(settings);
    // The null store makes the inner function return before it writes, so the defaults passed
    // along are never saved.
    if (!read) return commands::save_settings(nullptr, VaultSettings::defaults());  // the failure record
    return commands::save_settings(*read);
}

Reply save_identity(ShellHandle&, const std::optional<nlohmann::json>& certificate) {
    // A missing argument and a JSON null both clear the stored identity.
    if (!certificate || certificate->is_null()) return commands::save_identity(std::nullopt);
    auto read = brenik::certificates::certificate_detail_from_json(*certificate);
    // The null store is essential here: with an open store, the empty certificate would delete the
    // saved identity.
    if (!read) return commands::save_identity(nullptr, std::nullopt);  // the failure record
    return commands::save_identity(std::optional<brenik::certificates::CertificateDetail>(*read));
}

Reply list_certificates() { return commands::list_certificates(); }

Reply list_identity_certificates() { return commands::list_identity_certificates(); }

Reply import_certificate(const std::string& file_path) { return commands::import_certificate(file_path); }

Reply import_p12_certificate(const std::string& file_path, const brenik::Secret& password) {
    return commands::import_p12_certificate(file_path, password);
}

}  // namespace vantorel_vault_lib::commands
