// Small reading helpers over OpenSSL's X.509 parser, shared by the store and the
// card reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace brenik::certificates {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Parses one certificate from the start of `der`; bytes after it are ignored.
X509Ptr parse_certificate_der(const std::uint8_t* der, std::size_t size);
inline X509Ptr parse_certificate_der(const std::vector<std::uint8_t>& der) {
    return parse_certificate_der(der.data(), der.size());
}

// The serial number's magnitude without leading zero bytes, two lower-case hex
// digits per byte ("00" for zero).
std::string serial_number_text(const X509* certificate);

// Value of the last attribute `nid` in `name` whose value is a directory string
// (UTF8String, PrintableString, IA5String, TeletexString, BMPString,
// UniversalString, VisibleString), converted to UTF-8; none when absent.
std::optional<std::string> last_name_attribute(const X509_NAME* name, int nid);

// First rfc822Name of subjectAltName; none when absent or unreadable.
std::optional<std::string> first_email_alt_name(const X509* certificate);

// keyUsage bits numbered as in X.509 (bit 0 digitalSignature ... bit 8
// decipherOnly); none when the extension is absent, repeated or unreadable.
std::optional<std::uint32_t> key_usage_bits(const X509* certificate);

// Lower-case hex of the SHA-256 of `der`.
std::string sha256_hex(const std::vector<std::uint8_t>& der);

}  // namespace brenik::certificates
