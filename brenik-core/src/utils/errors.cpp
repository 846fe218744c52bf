/*
 * Gives each error kind its fixed texts and builds the readable and debug forms from them. One
 * constant table holds a row per kind, and the accessors use the enum value as the index, so enum
 * and table must keep the same order. Two kinds, Io and UnexpectedNilValue, also show the text
 * stored in the error: plain in the display form, quoted and escaped in the debug form. System
 * error numbers are first turned into such a text and then stored in an Io error.
 */
#include "utils/errors.hpp"

#include "utils/utf8.hpp"

#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace brenik {
namespace {

struct ErrorRow {
    const char* name;
    // For the two kinds that show a stored text this ends in a colon and a space, because
    // display() appends the text directly.
    const char* display;
    // Cannot be computed from the name: RecipientCertificateNotFound, for example, has the key
    // BRENIK_ERROR_NO_RECIPIENT_CERTIFICATE.
    const char* key;
};

// A new kind needs its row at the same position as in the enum. The length comes from kind_count,
// so one row too many does not compile, but a missing row leaves null pointers in the last one,
// and swapped rows compile unnoticed. kind_count is computed from Io, which must therefore stay
// the last kind.
constexpr std::array<ErrorRow, BrenikError::kind_count> kRows{{
    {"No", "An error occurred", "BRENIK_ERROR_NO"},
    {"NotYetImplemented", "Feature not yet implemented", "BRENIK_ERROR_NOT_YET_IMPLEMENTED"},
    {"UnexpectedNilValue", "Unexpected nil value: ", "BRENIK_ERROR_UNEXPECTED_NIL_VALUE"},
    {"EmptyContent", "Empty content", "BRENIK_ERROR_EMPTY_CONTENT"},
    {"ReadingFileContent", "Error reading file content", "BRENIK_ERROR_READING_FILE_CONTENT"},
    {"InvalidURL", "Invalid URL", "BRENIK_ERROR_INVALID_URL"},
    {"FileSizeTooBig", "File size too big", "BRENIK_ERROR_FILE_SIZE_TOO_BIG"},
    {"GetFileSize", "Error getting file size", "BRENIK_ERROR_GET_FILE_SIZE"},
    {"KeyDerivation", "Key derivation failed", "BRENIK_ERROR_KEY_DERIVATION"},
    {"UnknownCipherAlgo", "Unknown cipher algorithm", "BRENIK_ERROR_UNKNOWN_CIPHER_ALGO"},
    {"UnknownPbkdfAlgo", "Unknown PBKDF algorithm", "BRENIK_ERROR_UNKNOWN_PBKDF_ALGO"},
    {"InvalidPassword", "Invalid password", "BRENIK_ERROR_INVALID_PASSWORD"},
    {"InvalidNonce", "Invalid nonce", "BRENIK_ERROR_INVALID_NONCE"},
    {"DecryptContent", "Decryption failed", "BRENIK_ERROR_DECRYPT_CONTENT"},
    {"EncryptionFailed", "Encryption failed", "BRENIK_ERROR_ENCRYPTION_FAILED"},
    {"UnsupportedCipherAlgorithm", "Unsupported cipher algorithm", "BRENIK_ERROR_UNSUPPORTED_CIPHER_ALGORITHM"},
    {"PowerTooBig", "Power value too big", "BRENIK_ERROR_POWER_TOO_BIG"},
    {"Base64Decoding", "Base64 decoding failed", "BRENIK_ERROR_BASE64_DECODING"},
    {"DataConversion", "Data conversion failed", "BRENIK_ERROR_DATA_CONVERSION"},
    {"JSONDecoding", "JSON decoding failed", "BRENIK_ERROR_JSON_DECODING"},
    {"InvalidEncryptedFileFormat", "Invalid encrypted file format", "BRENIK_ERROR_INVALID_ENCRYPTED_FILE_FORMAT"},
    {"CertificateDecryptData", "Certificate decryption failed", "BRENIK_ERROR_CERTIFICATE_DECRYPT_DATA"},
    {"CertificateEncryptData", "Certificate encryption failed", "BRENIK_ERROR_CERTIFICATE_ENCRYPT_DATA"},
    {"CertificatePrivateKeyExtract", "Certificate private key extraction failed", "BRENIK_ERROR_CERTIFICATE_PRIVATE_KEY_EXTRACT"},
    {"CertificatePublicKeyExtract", "Certificate public key extraction failed", "BRENIK_ERROR_CERTIFICATE_PUBLIC_KEY_EXTRACT"},
    {"CertificateAlgorithmNotSupported", "Certificate algorithm not supported", "BRENIK_ERROR_CERTIFICATE_ALGORITHM_NOT_SUPPORTED"},
    {"RecipientCertificateNotFound", "Recipient certificate not found", "BRENIK_ERROR_NO_RECIPIENT_CERTIFICATE"},
    {"CertificateIdentityNotFound", "Certificate identity not found", "BRENIK_ERROR_CERTIFICATE_IDENTITY_NOT_FOUND"},
    {"NotAuthorizedToDecrypt", "Not authorized to decrypt", "BRENIK_ERROR_NOT_AUTHORIZED_TO_DECRYPT"},
    {"CertificateImport", "Certificate import failed", "BRENIK_ERROR_CERTIFICATE_IMPORT"},
    {"CertificateFormat", "Invalid certificate format", "BRENIK_ERROR_CERTIFICATE_FORMAT"},
    {"CertificateWrongPassword", "Wrong certificate password", "BRENIK_ERROR_CERTIFICATE_WRONG_PASSWORD"},
    {"CertificateDetail", "Certificate detail extraction failed", "BRENIK_ERROR_CERTIFICATE_DETAIL"},
    {"CertificateCheckingUsage", "Certificate usage check failed", "BRENIK_ERROR_CERTIFICATE_CHECKING_USAGE"},
    {"CertificateTrust", "Certificate trust error", "BRENIK_ERROR_CERTIFICATE_TRUST"},
    {"CertificateNotFound", "Certificate not found", "BRENIK_ERROR_CERTIFICATE_NOT_FOUND"},
    {"CertificateStoreInit", "Certificate store initialization failed", "BRENIK_ERROR_CERTIFICATE_STORE_INIT"},
    {"CertificateP12ParseError", "P12/PFX parsing failed", "BRENIK_ERROR_CERTIFICATE_P12_PARSE"},
    {"CertificateP12PasswordError", "Wrong P12 password", "BRENIK_ERROR_CERTIFICATE_P12_PASSWORD"},
    {"CertificateX509ParseError", "X.509 certificate parsing failed", "BRENIK_ERROR_CERTIFICATE_X509_PARSE"},
    {"CertificateExpired", "Certificate expired", "BRENIK_ERROR_CERTIFICATE_EXPIRED"},
    {"TokenPcscNotAvailable", "PC/SC not available", "BRENIK_ERROR_TOKEN_PCSC_NOT_AVAILABLE"},
    {"TokenConnectionFailed", "Token connection failed", "BRENIK_ERROR_TOKEN_CONNECTION_FAILED"},
    {"TokenCommandFailed", "Token command failed", "BRENIK_ERROR_TOKEN_COMMAND_FAILED"},
    {"TokenNotPiv", "Token is not PIV compatible", "BRENIK_ERROR_TOKEN_NOT_PIV"},
    {"TokenInvalidData", "Invalid token data", "BRENIK_ERROR_TOKEN_INVALID_DATA"},
    {"ApiNetworkError", "Network error", "BRENIK_ERROR_API_NETWORK"},
    {"ApiInvalidResponse", "Invalid API response", "BRENIK_ERROR_API_INVALID_RESPONSE"},
    {"ApiNotAuthenticated", "Not authenticated", "BRENIK_ERROR_API_NOT_AUTHENTICATED"},
    {"ApiInvalidCredentials", "Invalid credentials", "BRENIK_ERROR_API_INVALID_CREDENTIALS"},
    {"ApiUserAlreadyExists", "User already exists", "BRENIK_ERROR_API_USER_ALREADY_EXISTS"},
    {"ApiEmailNotVerified", "Email not verified", "BRENIK_ERROR_API_EMAIL_NOT_VERIFIED"},
    {"ApiTokenExpired", "Token expired", "BRENIK_ERROR_API_TOKEN_EXPIRED"},
    {"ApiValidationError", "Validation error", "BRENIK_ERROR_API_VALIDATION"},
    {"ApiAccountCreationFailed", "Account creation failed", "BRENIK_ERROR_API_ACCOUNT_CREATION_FAILED"},
    {"ApiPasswordResetFailed", "Password reset failed", "BRENIK_ERROR_API_PASSWORD_RESET_FAILED"},
    {"ApiInvalidResetCode", "Invalid reset code", "BRENIK_ERROR_API_INVALID_RESET_CODE"},
    {"ApiPasswordChangeFailed", "Password change failed", "BRENIK_ERROR_API_PASSWORD_CHANGE_FAILED"},
    {"ApiUnknownError", "Unknown API error", "BRENIK_ERROR_API_UNKNOWN"},
    {"ApiTransferNotFound", "Transfer not found", "BRENIK_ERROR_API_TRANSFER_NOT_FOUND"},
    {"ApiTransferNotAvailable", "Transfer not available", "BRENIK_ERROR_API_TRANSFER_NOT_AVAILABLE"},
    {"ApiUploadExpired", "Upload expired", "BRENIK_ERROR_API_UPLOAD_EXPIRED"},
    {"ApiInvalidChunkIndex", "Invalid chunk index", "BRENIK_ERROR_API_INVALID_CHUNK_INDEX"},
    {"ApiIncompleteUpload", "Incomplete upload", "BRENIK_ERROR_API_INCOMPLETE_UPLOAD"},
    {"ApiInvalidEncryptedFile", "Invalid encrypted file", "BRENIK_ERROR_API_INVALID_ENCRYPTED_FILE"},
    {"ApiMaxFilesLimitReached", "Maximum files limit reached", "BRENIK_ERROR_API_MAX_FILES_LIMIT_REACHED"},
    {"ApiStorageQuotaExceeded", "Storage quota exceeded", "BRENIK_ERROR_API_STORAGE_QUOTA_EXCEEDED"},
    {"ApiNoSmsCredits", "No SMS credits", "BRENIK_ERROR_API_NO_SMS_CREDITS"},
    {"ApiInvalidPhoneNumber", "Invalid phone number", "BRENIK_ERROR_API_INVALID_PHONE_NUMBER"},
    {"ApiSmsSendingFailed", "SMS sending failed", "BRENIK_ERROR_API_SMS_SENDING_FAILED"},
    {"UnsupportedPlatform", "Unsupported platform", "BRENIK_ERROR_UNSUPPORTED_PLATFORM"},
    {"Io", "I/O error: ", "BRENIK_ERROR_IO"},
}};

// The index is not range checked, so kind must be a declared value; Kind::No is 0 and picks the
// first row.
const ErrorRow& row(BrenikError::Kind kind) { return kRows[static_cast<std::size_t>(kind)]; }

// Control (Cc) and format (Cf) characters: these do not print and are escaped.
bool is_non_printing(std::uint32_t cp) {
    // Covers the C0 controls, DEL and the C1 controls. The no-break space, 0xA0, is just outside
    // and prints as it is.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
    // Pairs of first and last code point, both inclusive; a single character is written as two
    // equal values.
    static constexpr std::uint32_t kFormat[][2] = {
        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
        {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : kFormat) {
        if (cp >= range[0] && cp <= range[1]) return true;
    }
    return false;
}

// Escapes like a debug string: \" \\ \n \r \t \0, other non-printing code points as \u{hex}.
// Bytes that are not UTF-8 show as U+FFFD, so the form stays one valid line.
std::string quote_debug(const std::string& raw) {
    // The loop below takes the sequence length from the lead byte and reads the following bytes
    // without a bounds check. It therefore needs valid UTF-8, since a sequence cut off at the end
    // would be read past the text.
    const std::string text = lossy_utf8(raw);
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; each following byte then adds six. For U+00E9,
        // stored as 0xC3 0xA9, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (is_non_printing(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    // Copies the bytes of the sequence as they are, so cp never has to be encoded
                    // again.
                    out.append(text, i, len);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace

std::string os_error_text(int error_number) {
    char buf[256];
    // This variant returns the message and may leave buf unused, so the text must be taken from
    // the returned pointer and not from buf.
    const char* message = strerror_r(error_number, buf, sizeof buf);  // GNU variant
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

// For error number 2, display() then gives "I/O error: No such file or directory (os error 2)".
BrenikError BrenikError::from_errno(int error_number) { return io(os_error_text(error_number)); }

// The view points into the constant table and not into this object, so it stays valid after the
// error is gone. The same holds for name().
std::string_view BrenikError::localization_key() const { return row(kind_).key; }

std::string_view BrenikError::name() const { return row(kind_).name; }

std::string BrenikError::display() const {
    std::string out = row(kind_).display;
    // An Io error built from the bare kind has an empty text and shows just "I/O error: ". A
    // further kind with text must be added here and in debug_form().
    if (kind_ == Kind::Io || kind_ == Kind::UnexpectedNilValue) out += text_;
    return out;
}

std::string BrenikError::debug_form() const {
    std::string out = row(kind_).name;
    // Quoting keeps a text with line breaks on one line: a, line feed, b gives Io("a\nb"). An
    // empty text still shows, as Io("").
    if (kind_ == Kind::Io || kind_ == Kind::UnexpectedNilValue) out.append("(").append(quote_debug(text_)).append(")");
    return out;
}

}  // namespace brenik
