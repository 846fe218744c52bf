/*
 * Picks the derivation by comparing the name with the two known constants and runs it over the
 * password's bytes and the salt. Either path ends in a key or in an error whose text names the
 * derivation; a name that matches neither is refused.
 */
#include "cli/key_derivation.hpp"

#include "crypto/keys.hpp"
#include "models/brenik_doc.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli {

CliResult<brenik::Secret> derive_document_key(const std::string& kdf_name, const brenik::Secret& password,
                                              brenik::ByteView salt) {
    const brenik::ByteView secret = password.bytes();
    if (kdf_name == brenik::KDF_NAME_ARGON2ID) {
        auto key = brenik::crypto::derive_key_argon2id(secret, salt);
        if (!key.ok()) return CliError("Argon2id error: " + key.error().debug_form(), key.error());
        // Moving takes the Secret out of the local result, which is not used afterwards.
        return std::move(*key);
    }
    if (kdf_name == brenik::KDF_NAME_PBKDF2) {
        auto key = brenik::crypto::derive_key_pbkdf2(secret, salt);
        if (!key.ok()) return CliError("PBKDF2 error: " + key.error().debug_form(), key.error());
        return std::move(*key);
    }
    return CliError("Unsupported KDF: " + brenik::escape_unsafe_controls(kdf_name));  // text from the header
}

}  // namespace vantorel_vault::cli
