// The key-derivation work a PKCS#12 file asks its importer for, checked before any of it runs.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/pkcs12.h>

#include "utils/result.hpp"

namespace brenik::certificates {

// A PKCS#12 file names its own round counts: for its password check, for each encrypted
// safe and for each shrouded key. Tools write a few thousand each; a hostile file can ask
// for billions, which would keep an import busy for hours. The sum over the whole file
// (scrypt counting N x r x p) must stay within this.
inline constexpr std::uint64_t kMaxPkcs12Rounds = 10'000'000;

// CertificateP12ParseError when the file asks for more than kMaxPkcs12Rounds in all. The
// keys inside encrypted safes are counted too, so the safes are opened with `password`
// the way the import will open them (each at a cost already counted); a safe that does
// not open gives CertificateP12PasswordError, as the import would.
Status check_pkcs12_rounds(PKCS12* p12, const char* password);

}  // namespace brenik::certificates
