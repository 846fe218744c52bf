#include "certificates/pem_certificate.hpp"

#include "certificates/unicode_text.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace brenik::certificates {
namespace {

constexpr std::string_view kPemPrefix = "-----BEGIN";
constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Canonical standard Base64 with padding only.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return BrenikError::Kind::Base64Decoding;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < 4 - padding; ++j) {
            v[j] = base64_value(text[i + j]);
            if (v[j] < 0) return BrenikError::Kind::Base64Decoding;
        }
        std::uint32_t group = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        if (padding == 2 && (v[1] & 0x0F) != 0) return BrenikError::Kind::Base64Decoding;
        if (padding == 1 && (v[2] & 0x03) != 0) return BrenikError::Kind::Base64Decoding;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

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
    std::size_t end = text.find(kEndMarker);
    if (end == std::string_view::npos || end < body_start) return BrenikError::Kind::CertificateFormat;

    std::string compact;
    std::string_view body = text.substr(body_start, end - body_start);
    for (std::size_t pos = 0; pos < body.size();) {
        if (std::size_t n = whitespace_length(body, pos)) {
            pos += n;
        } else {
            compact.push_back(body[pos++]);
        }
    }
    return decode_base64_strict(compact);
}

}  // namespace brenik::certificates
