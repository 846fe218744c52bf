// KeychainStore: the user's certificate store on Linux.
//  - public certificates: DER files in <folder> (0700), one per certificate, listed
//    in insertion order; an identity's certificate is a file too, marked as such;
//  - an identity's private key: PKCS#8 DER in SecretItems under service
//    kIdentityKeyService, account = hex SHA-256 of the certificate's DER.
// Listing reads only the folder; only unwrapping reads a secret (and an identity import asks
// whether its key is there already). A store serves one call: once the user dismissed the prompt
// to unlock the Secret Service, its later unwrappings fail without asking again. Imports in one
// process change the folder one at a time, and identity imports run one at a time, so that a
// failed one removes only the key it added; an entry name that another process took meanwhile
// is met by reading the folder again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificates/certificate_store.hpp"
#include "certificates/token_detector.hpp"
#include "platform/secret_items.hpp"

namespace brenik::certificates {

inline constexpr const char* kIdentityKeyService = "com.vantorel.radir.identity-key";
// Listings examine at most this many stored items.
inline constexpr std::size_t kStoreMatchLimit = 100;

struct KeychainStoreConfig {
    std::string folder;                                  // the certificates folder
    std::shared_ptr<platform::SecretItems> secrets;      // private keys
    std::function<std::unique_ptr<TokenDetector>()> token_detector_factory;  // may give null
};

// <app data folder>/certificates, the Secret Service and the PC/SC detector.
KeychainStoreConfig default_keychain_store_config();

class KeychainStore : public CertificateStore {
public:
    KeychainStore() : KeychainStore(default_keychain_store_config()) {}
    explicit KeychainStore(KeychainStoreConfig config) : config_(std::move(config)) {}

    Result<std::vector<CertificateHandle>> list_identities(CertificateUsage usage) override;
    Result<std::vector<CertificateHandle>> list_certificates(CertificateUsage usage) override;
    Result<std::optional<CertificateHandle>> find_certificate(
        const std::string& serial_number, const std::string& common_name) override;
    Result<std::vector<std::uint8_t>> encrypt_with_certificate(
        const CertificateHandle& handle, ByteView data) override;
    Result<std::vector<std::uint8_t>> decrypt_with_certificate(
        const CertificateHandle& handle, const std::vector<std::uint8_t>& data) override;
    Result<CertificateHandle> find_identity_with_password(
        const std::string& serial_number, const std::string& common_name,
        const Secret* password) override;

    // Adds an identity from PKCS#12 bytes (modern or legacy encryption). Validated
    // (expiry) before anything is stored; storing it again is no error.
    Result<CertificateHandle> import_p12(const std::vector<std::uint8_t>& p12, const Secret& password);
    // Adds a public certificate; already present is no error.
    Result<CertificateHandle> import_certificate_der(const std::vector<std::uint8_t>& der);

    // Describes a certificate from its DER; never fails (a bad DER gives an
    // almost empty record).
    static CertificateDetail extract_detail(const std::vector<std::uint8_t>& der);
    static bool is_usage_allowed(const std::vector<std::uint8_t>& der, CertificateUsage usage,
                                 const StorageType& storage);

    const KeychainStoreConfig& config() const { return config_; }

private:
    KeychainStoreConfig config_;
    platform::UnlockState unlock_;
};

}  // namespace brenik::certificates
