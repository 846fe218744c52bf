// CertificateStore: the program's only view of the user's certificates and
// identities. Stateless: every call looks afresh and returns owned results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/certificate_handle.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"
#include "utils/secret.hpp"

namespace brenik::certificates {

// Key-usage filter of listings: 0 any, 2 encryption, anything else signing.
using CertificateUsage = std::uint8_t;
inline constexpr CertificateUsage kUsageAny = 0;
inline constexpr CertificateUsage kUsageEncryption = 2;

class CertificateStore {
public:
    virtual ~CertificateStore() = default;

    // Unexpired identities usable for `usage`, each marked with where it lives.
    virtual Result<std::vector<CertificateHandle>> list_identities(CertificateUsage usage) = 0;
    // Unexpired certificates (identities' included), first of each serial number only.
    virtual Result<std::vector<CertificateHandle>> list_certificates(CertificateUsage usage) = 0;
    // First encryption certificate whose serial number and common name both match
    // byte for byte; none is not an error.
    virtual Result<std::optional<CertificateHandle>> find_certificate(
        const std::string& serial_number, const std::string& common_name) = 0;
    // RSA-OAEP (SHA-256, MGF1-SHA-256, empty label) with the certificate's public key.
    virtual Result<std::vector<std::uint8_t>> encrypt_with_certificate(
        const CertificateHandle& handle, ByteView data) = 0;
    // The inverse, with an identity's private key; a plain certificate cannot unwrap.
    virtual Result<std::vector<std::uint8_t>> decrypt_with_certificate(
        const CertificateHandle& handle, const std::vector<std::uint8_t>& data) = 0;
    // First encryption identity matching both texts, else CertificateNotFound.
    // The password (nullptr for none) is accepted for interface compatibility and not used.
    virtual Result<CertificateHandle> find_identity_with_password(
        const std::string& serial_number, const std::string& common_name,
        const Secret* password) = 0;
};

using StoreFactory = std::function<Result<std::unique_ptr<CertificateStore>>()>;

// A new store for one use: the user's KeychainStore (or the factory installed
// with set_store_factory, which tests use to point at a temporary folder).
Result<std::unique_ptr<CertificateStore>> create_store();

// Replaces what create_store builds, process-wide; an empty factory restores the default.
void set_store_factory(StoreFactory factory);

// CertificateX509ParseError when the DER does not parse, CertificateExpired when
// notAfter lies before now (notBefore is not examined).
Status validate_certificate_not_expired(const std::vector<std::uint8_t>& der);

}  // namespace brenik::certificates
