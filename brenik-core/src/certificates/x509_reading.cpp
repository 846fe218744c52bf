/*
 * Reads single facts out of an X.509 certificate through OpenSSL and returns them as plain C++
 * values. Parsing yields the certificate that the serial, alternative-name and key-usage readers
 * borrow; the digest works on the DER bytes directly and needs no parsing. What OpenSSL allocates
 * along the way is freed before each reader returns, and missing data shows as nullopt or an empty
 * string.
 */
#include "certificates/x509_reading.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

namespace brenik::certificates {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

bool is_directory_string(int type) {
    switch (type) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING:
        case V_ASN1_BMPSTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_VISIBLESTRING:
            return true;
        default:
            return false;
    }
}

}  // namespace

X509Ptr parse_certificate_der(const std::uint8_t* der, std::size_t size) {
    // d2i_X509 takes a signed long, so a larger size is refused before the cast could change its
    // value. Malformed DER also ends as a null pointer.
    if (size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = der;
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(size)));
}

std::string serial_number_text(const X509* certificate) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (!serial) return "";
    // Work from the DER content octets, as the certificate carries them (a
    // negative serial read as unsigned), not from OpenSSL's sign/magnitude form.
    unsigned char* encoded = nullptr;
    int encoded_length = i2d_ASN1_INTEGER(serial, &encoded);
    // A failed encoding gives a negative length and lands here too; OPENSSL_free accepts null.
    if (encoded_length < 2) {
        OPENSSL_free(encoded);
        return "";
    }
    std::size_t size = static_cast<std::size_t>(encoded_length);
    // Skips the tag and the length. A first length byte below 0x80 is the length itself; otherwise
    // its low seven bits count the length bytes that follow, so 82 01 00 puts the content at
    // offset 4.
    std::size_t start = 2;
    if (encoded[1] & 0x80) start = 2 + (encoded[1] & 0x7f);
    while (start < size && encoded[start] == 0) ++start;
    // Zero bytes in front are gone but whole bytes stay: content 00 8F gives "8f" and 05 gives
    // "05". A serial of zero has nothing left and becomes "00".
    std::string text = start >= size ? "00" : to_hex(encoded + start, size - start);
    OPENSSL_free(encoded);
    return text;
}

std::optional<std::string> last_name_attribute(const X509_NAME* name, int nid) {
    if (!name) return std::nullopt;
    std::optional<std::string> found;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != nid) continue;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // Entries of other string types are passed over, as are those that fail conversion, so an
        // earlier usable value survives them; otherwise each later match overwrites it.
        if (!value || !is_directory_string(ASN1_STRING_type(value))) continue;
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, value);  // rejects malformed text
        if (length < 0) continue;
        found = std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
    }
    return found;
}

std::optional<std::string> first_email_alt_name(const X509* certificate) {
    int critical = 0;
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, &critical, nullptr));
    if (!names) return std::nullopt;  // absent, repeated (critical == -2) or unreadable
    std::optional<std::string> email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* general = sk_GENERAL_NAME_value(names, i);
        if (general->type != GEN_EMAIL) continue;
        const ASN1_IA5STRING* text = general->d.rfc822Name;
        // The explicit length keeps any zero bytes inside the value, which is copied as it stands
        // with no character check.
        email = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                            static_cast<std::size_t>(ASN1_STRING_length(text)));
        break;
    }
    GENERAL_NAMES_free(names);
    return email;
}

std::optional<std::uint32_t> key_usage_bits(const X509* certificate) {
    int critical = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(certificate, NID_key_usage, &critical, nullptr));
    // Keeps an absent or unreadable extension apart from one that is present with no bits set,
    // which gives 0.
    if (!usage) return std::nullopt;
    std::uint32_t bits = 0;
    for (int bit = 0; bit <= 8; ++bit) {
        // Bit numbers follow the standard's order, so digitalSignature (0) becomes 0x1 and
        // keyCertSign (5) becomes 0x20.
        if (ASN1_BIT_STRING_get_bit(usage, bit)) bits |= 1u << bit;
    }
    ASN1_BIT_STRING_free(usage);
    return bits;
}

std::string sha256_hex(const std::vector<std::uint8_t>& der) {
    // Sized for OpenSSL's largest digest; SHA-256 fills 32 bytes of it, hence 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    return to_hex(digest, length);
}

}  // namespace brenik::certificates
