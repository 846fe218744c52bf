/*
 * Builds certificate stores and checks expiry dates. create_store uses the factory left by
 * set_store_factory, or KeychainStore when that is empty, with one mutex guarding the shared
 * factory. The expiry check depends on neither.
 */
#include "certificates/certificate_store.hpp"

#include <ctime>
#include <mutex>

#include <openssl/asn1.h>

#include "certificates/keychain_store.hpp"
#include "certificates/x509_reading.hpp"

namespace brenik::certificates {
namespace {

std::mutex factory_mutex;
StoreFactory& installed_factory() {
    static StoreFactory factory;
    return factory;
}

}  // namespace

Result<std::unique_ptr<CertificateStore>> create_store() {
    StoreFactory factory;
    {
        std::lock_guard lock(factory_mutex);
        // The copy lets the factory run unlocked; one that called set_store_factory itself would
        // otherwise deadlock.
        factory = installed_factory();
    }
    if (factory) return factory();
    return std::unique_ptr<CertificateStore>(std::make_unique<KeychainStore>());
}

void set_store_factory(StoreFactory factory) {
    std::lock_guard lock(factory_mutex);
    installed_factory() = std::move(factory);
}

Status validate_certificate_not_expired(const std::vector<std::uint8_t>& der) {
    X509Ptr certificate = parse_certificate_der(der);
    if (!certificate) return BrenikError::Kind::CertificateX509ParseError;
    std::tm not_after{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &not_after) != 1) {
        return BrenikError::Kind::CertificateX509ParseError;
    }
    // timegm takes the fields as UTC, as ASN1_TIME_to_tm gives them; mktime would shift the expiry
    // by the local offset.
    std::time_t expiry = timegm(&not_after);
    // A certificate still passes during the exact second of its notAfter.
    if (expiry < std::time(nullptr)) return BrenikError::Kind::CertificateExpired;
    return {};
}

}  // namespace brenik::certificates
