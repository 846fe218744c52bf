// CertificateDetail: how one certificate or identity is described to the page and
// kept in the settings. `id` names the record (fresh for every record made), not
// the certificate.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/storage_type.hpp"
#include "utils/result.hpp"

namespace brenik::certificates {

struct CertificateDetail {
    std::string first_name;
    std::string last_name;
    std::string serial_number;  // lower-case hex, two digits per byte, "00" for zero
    std::string common_name;
    std::optional<std::string> email_address;
    std::string issuer_organization;
    std::string issuer_country;
    std::string issuer_name;
    StorageType storage;
    std::string id;

    // Empty texts, no e-mail, unknown storage and a fresh version-4 UUID as id.
    static CertificateDetail create();

    bool operator==(const CertificateDetail& other) const = default;
};

// The ten keys, always all written, in record order ("emailAddress" null when absent).
nlohmann::ordered_json certificate_detail_to_json(const CertificateDetail& detail);

// Reads an object (keys in any order, unknown keys ignored, "emailAddress" optional)
// or an array of the ten values. On failure `why` receives the reader's message.
Result<CertificateDetail> certificate_detail_from_json(const nlohmann::json& value,
                                                       std::string* why = nullptr);

}  // namespace brenik::certificates
