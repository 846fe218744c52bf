// Test-time certificates, keys and PKCS#12 files, made by `openssl` (and by
// python3-cryptography for the encodings openssl's command line cannot choose).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"

namespace certs_test {

using TempDir = brenik::test::TempDir;

struct MadeCertificate {
    std::string key_pem;   // private key (PEM, unencrypted)
    std::string cert_pem;  // certificate (PEM)
    std::string cert_der;  // certificate (DER)
    std::vector<std::uint8_t> der() const { return brenik::test::read_bytes(cert_der); }
};

// Self-signed certificate from `openssl req -x509`; `options` are extra
// arguments (-subj, -addext, -set_serial ...). `key` is "rsa:2048" or "ec".
MadeCertificate make_certificate(const TempDir& dir, const std::string& name,
                                 const std::string& options, const std::string& key = "rsa:2048");

// Certificate built by python3-cryptography from a small Python expression
// context: `subject` and `issuer` are Python lists of NameAttribute, `extra`
// Python statements applied to the builder `b`; days relative to now.
MadeCertificate make_python_certificate(const TempDir& dir, const std::string& name,
                                        const std::string& subject, const std::string& issuer,
                                        int not_before_days, int not_after_days,
                                        const std::string& extra = "", int serial = 0x1234);

// PKCS#12 of key + certificate; `options` e.g. "-legacy" or "-nokeys".
std::string make_p12(const TempDir& dir, const std::string& name, const MadeCertificate& made,
                     const std::string& password, const std::string& options = "");

}  // namespace certs_test
