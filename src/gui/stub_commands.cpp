// Command bodies not built yet. Each answers the failure record of its command
// (never a crash) until its real body replaces it; delete a stub together with
// adding the real definition.
#include <string>

#include "gui/command_bodies.hpp"
#include "utils/errors.hpp"

namespace vantorel_vault_lib::gui {
namespace {

using brenik::BrenikError;
using Kind = brenik::BrenikError::Kind;

// The text is copied out of the temporary error, so the result stays valid after that object is
// gone.
std::string key_of(Kind kind) { return std::string(BrenikError(kind).localization_key()); }

Reply account_action_failure(Kind kind) {
    Reply r = Reply::object();
    r["success"] = false;
    r["errorKey"] = key_of(kind);
    return r;
}

// The user is set to null rather than left out, so a failed login still has the key for a reader
// to look up.
Reply login_failure(Kind kind) {
    Reply r = Reply::object();
    r["success"] = false;
    r["user"] = nullptr;
    r["errorKey"] = key_of(kind);
    return r;
}

Reply settings_save_failure() {
    Reply r = Reply::object();
    r["success"] = false;
    r["settings"] = nullptr;
    r["errorKey"] = "settingsSave";
    return r;
}

// The list is empty, not null, so code that walks the certificates needs no special case on
// failure.
Reply certificate_list_failure() {
    Reply r = Reply::object();
    r["success"] = false;
    r["certificates"] = Reply::array();
    r["errorKey"] = key_of(Kind::CertificateStoreInit);
    return r;
}

Reply certificate_import_failure() {
    Reply r = Reply::object();
    r["success"] = false;
    r["certificate"] = nullptr;
    r["errorKey"] = key_of(Kind::CertificateImport);
    return r;
}

}  // namespace

// ---- structured-argument readers ----

std::optional<std::string> check_vault_settings_argument(const nlohmann::json& value) {
    // An array is judged by its length alone: three elements give "invalid length 3", and twelve
    // pass whatever they hold. No result means the argument is accepted.
    if (value.is_array()) {
        if (value.size() == 12) return std::nullopt;
        return "invalid length " + std::to_string(value.size()) + ", expected struct VaultSettings with 12 elements";
    }
    if (!value.is_object()) return std::string("invalid type, expected struct VaultSettings");
    // Only presence is tested, so a key holding null passes, and the first absent one in this
    // order is reported: an empty object names cipherAlgo. The other five of the twelve settings
    // may be left out; they are the ones get_settings answers as null.
    for (const char* key : {"cipherAlgo", "pbkdfAlgo", "encryptionMode", "encryptedFileFormat", "myIdStorage",
                            "allowEncryptionWithoutSenderCert", "myLanguage"}) {
        if (!value.contains(key)) return std::string("missing field `") + key + "`";
    }
    return std::nullopt;
}

std::optional<std::string> check_certificate_detail_argument(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() == 10) return std::nullopt;
        return "invalid length " + std::to_string(value.size()) + ", expected struct CertificateDetail with 10 elements";
    }
    if (!value.is_object()) return std::string("invalid type, expected struct CertificateDetail");
    // Nine names are required here against ten elements in the array form, so an object with just
    // these nine fields passes.
    for (const char* key : {"id", "firstName", "lastName", "serialNumber", "commonName", "issuerOrganization",
                            "issuerCountry", "issuerName", "storage"}) {
        if (!value.contains(key)) return std::string("missing field `") + key + "`";
    }
    return std::nullopt;
}

// ---- settings and certificates ----

Reply get_settings(ShellHandle&) {
    // The settings store is not there yet: the defaults, as when it cannot be opened.
    Reply settings = Reply::object();
    // The seven keys that check_vault_settings_argument requires are all set below, so an object
    // with this content would pass that check.
    settings["cipherAlgo"] = "AES-GCM_AAD_256";
    settings["pbkdfAlgo"] = "PBKDF2";
    settings["encryptionMode"] = "PASSWORD";
    settings["encryptedFileFormat"] = "cry";
    settings["myIdSerialNumber"] = nullptr;
    settings["myIdCommonName"] = nullptr;
    settings["myIdIssuerOrganization"] = nullptr;
    settings["myIdIssuerCountry"] = nullptr;
    settings["myIdIssuerName"] = nullptr;
    // The nested braces build an object with one member, type, not a two-element array.
    settings["myIdStorage"] = Reply{{"type", "unknown"}};
    settings["allowEncryptionWithoutSenderCert"] = false;
    settings["myLanguage"] = "en";
    Reply r = Reply::object();
    r["success"] = true;
    r["settings"] = std::move(settings);
    r["errorKey"] = nullptr;
    return r;
}

// The settings argument goes unused and nothing is stored, so the answer has to be a failure:
// success would let the caller believe the settings were kept.
Reply save_settings(ShellHandle&, const nlohmann::json&) { return settings_save_failure(); }

Reply save_identity(ShellHandle&, const std::optional<nlohmann::json>&) { return settings_save_failure(); }

Reply list_certificates() { return certificate_list_failure(); }

Reply list_identity_certificates() { return certificate_list_failure(); }

Reply import_certificate(const std::string&) { return certificate_import_failure(); }

Reply import_p12_certificate(const std::string&, const std::string&) { return certificate_import_failure(); }

// ---- account and transfers: no service client in this build ----
// Public calls fail as an unreachable service would; protected ones find no
// stored token and make no request.

Reply login(ShellHandle&, const std::string&, const std::string&) { return login_failure(Kind::ApiNetworkError); }

Reply login_and_save(ShellHandle&, const std::string&, const std::string&) {
    return login_failure(Kind::ApiNetworkError);
}

Reply auto_login(ShellHandle&) { return login_failure(Kind::ApiNotAuthenticated); }

Reply logout(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["errorKey"] = nullptr;
    return r;
}

// Here success tells whether the check worked, not whether the user is logged in: an absent token
// is a valid answer, so errorKey stays null.
Reply check_auth_status(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["isAuthenticated"] = false;
    r["tokenStatus"] = "missing";
    r["timeRemainingSeconds"] = nullptr;
    r["errorKey"] = nullptr;
    return r;
}

// Having no credentials is likewise a successful answer, so hasCredentials, not success, tells
// whether email and password hold anything.
Reply get_stored_credentials_with_password(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["hasCredentials"] = false;
    r["email"] = nullptr;
    r["password"] = nullptr;
    r["errorKey"] = nullptr;
    return r;
}

// Answers a bare null, not a record, so there is no success or errorKey to read.
Reply clear_stored_credentials(ShellHandle&) { return nullptr; }

std::optional<std::string> credentials_get_email() { return std::nullopt; }

Reply create_account(const std::string&, const std::string&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNetworkError);
}

Reply forgot_password(const std::string&, const std::string&) { return account_action_failure(Kind::ApiNetworkError); }

Reply verify_reset_code(const std::string&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNetworkError);
}

// Fails as not authenticated, where the three account calls above report a network error.
Reply change_password(ShellHandle&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNotAuthenticated);
}

// The storage figure is null, not 0, so an unknown amount cannot be taken for an empty store.
Reply upload_file(const std::string&, const std::string&, const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["transferId"] = nullptr;
    r["expiresAt"] = nullptr;
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

// An empty list alone would look like a history without transfers; success and errorKey tell the
// two apart.
Reply get_transfer_history() {
    Reply r = Reply::object();
    r["success"] = false;
    r["transfers"] = Reply::array();
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

Reply delete_transfer(const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

// The credits are null because no balance is known; 0 would read as used up.
Reply send_sms(const std::string&, const std::string&, const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["creditsRemaining"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

}  // namespace vantorel_vault_lib::gui
