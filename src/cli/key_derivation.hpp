// Password to key, by the key-derivation name a header records or encrypt chose.
#pragma once

#include <string>

#include "cli/cli_error.hpp"
#include "utils/bytes.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault::cli {

// "ARGON2id" or "PBKDF2" exactly; anything else fails with "Unsupported KDF: {name}".
// A failing derivation reads "Argon2id error: " or "PBKDF2 error: " + the debug form.
CliResult<brenik::Secret> derive_document_key(const std::string& kdf_name, const brenik::Secret& password,
                                              brenik::ByteView salt);

}  // namespace vantorel_vault::cli
