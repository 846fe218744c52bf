// CertificateHandle: a certificate found in (or just imported into) the store.
// A plain certificate carries only public material; an identity also names the
// secret item that holds its private key (the key itself is read only to unwrap).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/certificate_detail.hpp"

namespace brenik::certificates {

class CertificateHandle {
public:
    enum class Kind { Certificate, Identity };

    static CertificateHandle certificate(std::vector<std::uint8_t> der, CertificateDetail detail) {
        return CertificateHandle(Kind::Certificate, std::move(der), std::move(detail), {});
    }
    static CertificateHandle identity(std::vector<std::uint8_t> der, CertificateDetail detail,
                                      std::string private_key_account) {
        return CertificateHandle(Kind::Identity, std::move(der), std::move(detail),
                                 std::move(private_key_account));
    }

    Kind kind() const { return kind_; }
    bool is_identity() const { return kind_ == Kind::Identity; }
    const std::vector<std::uint8_t>& der() const { return der_; }
    const CertificateDetail& detail() const { return detail_; }
    CertificateDetail& detail() { return detail_; }
    // Account of the secret item holding the PKCS#8 private key ("" for certificates).
    const std::string& private_key_account() const { return private_key_account_; }

private:
    CertificateHandle(Kind kind, std::vector<std::uint8_t> der, CertificateDetail detail,
                      std::string account)
        : kind_(kind), der_(std::move(der)), detail_(std::move(detail)),
          private_key_account_(std::move(account)) {}

    Kind kind_;
    std::vector<std::uint8_t> der_;
    CertificateDetail detail_;
    std::string private_key_account_;
};

}  // namespace brenik::certificates
