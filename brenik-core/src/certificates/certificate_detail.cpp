/*
 * Converts a CertificateDetail to JSON and back under ten fixed keys. For reading,
 * record_field_values first lays the input out as one pointer per key, and from_values then checks
 * and copies these by position. The first bad value ends the reading, so no partly filled record
 * is returned.
 */
#include "certificates/certificate_detail.hpp"

#include <array>

#include "utils/json_record.hpp"

#include "utils/uuid.hpp"

namespace brenik::certificates {
namespace {

// The order is binding: from_values uses the index to pick the target in `texts` and tests 4 and 8
// by number, so moving a key means changing those too.
constexpr std::array<const char*, 10> kKeys = {
    "firstName", "lastName", "serialNumber", "commonName", "emailAddress",
    "issuerOrganization", "issuerCountry", "issuerName", "storage", "id"};

// The returned error is the same for every bad value; only `why`, which may be null, tells them
// apart.
Result<CertificateDetail> fail(std::string* why, std::string message) {
    if (why) *why = std::move(message);
    return BrenikError::json();
}

// Fills `detail` from the ten values in record order; `present[i]` false = key absent.
Result<CertificateDetail> from_values(const std::array<const nlohmann::json*, 10>& values,
                                      std::string* why) {
    CertificateDetail detail;
    // Slots 4 and 8 are null because the loop deals with them before it writes through `texts[i]`;
    // i = 2, for example, fills serial_number.
    std::array<std::string*, 10> texts = {
        &detail.first_name, &detail.last_name, &detail.serial_number, &detail.common_name,
        nullptr, &detail.issuer_organization, &detail.issuer_country, &detail.issuer_name,
        nullptr, &detail.id};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const nlohmann::json* value = values[i];
        if (i == 4) {  // emailAddress: optional, null or text
            // Absent and null both leave the optional empty, so the null that
            // certificate_detail_to_json writes reads back as no e-mail.
            if (!value || value->is_null()) continue;
            if (!value->is_string()) return fail(why, "invalid type for `emailAddress`: expected a string");
            detail.email_address = value->get<std::string>();
            continue;
        }
        if (!value) return fail(why, std::string("missing field `") + kKeys[i] + "`");
        if (i == 8) {
            std::string inner;
            auto storage = storage_type_from_json(*value, &inner);
            if (!storage) return fail(why, inner);
            detail.storage = *storage;
            continue;
        }
        if (!value->is_string()) {
            return fail(why, std::string("invalid type for `") + kKeys[i] + "`: expected a string");
        }
        *texts[i] = value->get<std::string>();
    }
    return detail;
}

}  // namespace

CertificateDetail CertificateDetail::create() {
    CertificateDetail detail;
    auto id = new_uuid_v4();
    // Without a UUID the id stays empty, as the return type cannot carry an error.
    detail.id = id ? *id : std::string();
    return detail;
}

nlohmann::ordered_json certificate_detail_to_json(const CertificateDetail& detail) {
    // ordered_json keeps insertion order; plain json would sort the keys by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["firstName"] = detail.first_name;
    out["lastName"] = detail.last_name;
    out["serialNumber"] = detail.serial_number;
    out["commonName"] = detail.common_name;
    out["emailAddress"] = detail.email_address ? nlohmann::ordered_json(*detail.email_address)
                                               : nlohmann::ordered_json(nullptr);
    out["issuerOrganization"] = detail.issuer_organization;
    out["issuerCountry"] = detail.issuer_country;
    out["issuerName"] = detail.issuer_name;
    out["storage"] = storage_type_to_json(detail.storage);
    out["id"] = detail.id;
    return out;
}

Result<CertificateDetail> certificate_detail_from_json(const nlohmann::json& value, std::string* why) {
    auto values = record_field_values(value, kKeys, "CertificateDetail", why);
    if (!values) return BrenikError::json();
    return from_values(*values, why);
}

}  // namespace brenik::certificates
