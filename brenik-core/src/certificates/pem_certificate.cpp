/*
 * Turns the bytes of a certificate file into DER. Content without the PEM prefix goes back as it
 * came, with no check that it is DER; PEM text must be valid UTF-8, is cut between its markers,
 * loses its whitespace and is then Base64-decoded.
 */
#include "certificates/pem_certificate.hpp"

#include "utils/utf8.hpp"
#include "utils/base64.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace brenik::certificates {
namespace {

constexpr std::string_view kPemPrefix = "-----BEGIN";
constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

}  // namespace

Result<std::vector<std::uint8_t>> certificate_der_from_file_content(
    const std::vector<std::uint8_t>& content) {
    std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (content.size() < kPemPrefix.size() || text.substr(0, kPemPrefix.size()) != kPemPrefix) {
        return content;
    }
    if (!is_valid_utf8(text)) return BrenikError::Kind::CertificateFormat;
    std::size_t begin = text.find(kBeginMarker);
    if (begin == std::string_view::npos) return BrenikError::Kind::CertificateFormat;
    std::size_t body_start = begin + kBeginMarker.size();
    // The search runs from the start of the text, not from body_start, so an end marker that
    // stands before the begin marker gives end < body_start and the file is refused.
    std::size_t end = text.find(kEndMarker);
    if (end == std::string_view::npos || end < body_start) return BrenikError::Kind::CertificateFormat;

    std::string compact;
    std::string_view body = text.substr(body_start, end - body_start);
    for (std::size_t pos = 0; pos < body.size();) {
        if (std::size_t n = unicode_whitespace_length(body, pos)) {
            pos += n;
        } else {
            compact.push_back(body[pos++]);
        }
    }
    return base64_decode(compact);
}

}  // namespace brenik::certificates
