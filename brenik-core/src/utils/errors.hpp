// The single error type of the core library. Every fallible core operation
// returns a value or one BrenikError; nothing is thrown across modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>

namespace brenik {

class BrenikError {
public:
    // Declared in the order of the published table; the page relies on the keys.
    enum class Kind {
    No,
    NotYetImplemented,
    UnexpectedNilValue,
    EmptyContent,
    ReadingFileContent,
    InvalidURL,
    FileSizeTooBig,
    GetFileSize,
    KeyDerivation,
    UnknownCipherAlgo,
    UnknownPbkdfAlgo,
    InvalidPassword,
    InvalidNonce,
    DecryptContent,
    EncryptionFailed,
    UnsupportedCipherAlgorithm,
    PowerTooBig,
    Base64Decoding,
    DataConversion,
    JSONDecoding,
    InvalidEncryptedFileFormat,
    CertificateDecryptData,
    CertificateEncryptData,
    CertificatePrivateKeyExtract,
    CertificatePublicKeyExtract,
    CertificateAlgorithmNotSupported,
    RecipientCertificateNotFound,
    CertificateIdentityNotFound,
    NotAuthorizedToDecrypt,
    CertificateImport,
    CertificateFormat,
    CertificateWrongPassword,
    CertificateDetail,
    CertificateCheckingUsage,
    CertificateTrust,
    CertificateNotFound,
    CertificateStoreInit,
    CertificateP12ParseError,
    CertificateP12PasswordError,
    CertificateX509ParseError,
    CertificateExpired,
    TokenPcscNotAvailable,
    TokenConnectionFailed,
    TokenCommandFailed,
    TokenNotPiv,
    TokenInvalidData,
    ApiNetworkError,
    ApiInvalidResponse,
    ApiNotAuthenticated,
    ApiInvalidCredentials,
    ApiUserAlreadyExists,
    ApiEmailNotVerified,
    ApiTokenExpired,
    ApiValidationError,
    ApiAccountCreationFailed,
    ApiPasswordResetFailed,
    ApiInvalidResetCode,
    ApiPasswordChangeFailed,
    ApiUnknownError,
    ApiTransferNotFound,
    ApiTransferNotAvailable,
    ApiUploadExpired,
    ApiInvalidChunkIndex,
    ApiIncompleteUpload,
    ApiInvalidEncryptedFile,
    ApiMaxFilesLimitReached,
    ApiStorageQuotaExceeded,
    ApiNoSmsCredits,
    ApiInvalidPhoneNumber,
    ApiSmsSendingFailed,
    UnsupportedPlatform,
    Io,
    };
    static constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::Io) + 1;

    BrenikError() : kind_(Kind::No) {}
    BrenikError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design, `return Kind::X;`

    static BrenikError io(std::string text) { return BrenikError(Kind::Io, std::move(text)); }
    static BrenikError unexpected_nil_value(std::string text) {
        return BrenikError(Kind::UnexpectedNilValue, std::move(text));
    }
    // Io from an errno value: "<strerror> (os error N)".
    static BrenikError from_errno(int error_number);
    // Any JSON reader failure; its own message is deliberately dropped.
    static BrenikError json() { return BrenikError(Kind::JSONDecoding); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // "BRENIK_ERROR_..." key sent to the page as errorKey.
    std::string_view localization_key() const;
    // Short English sentence, e.g. "Decryption failed" or "I/O error: <text>".
    std::string display() const;
    // Variant name, e.g. "KeyDerivation" or Io("No such file ... (os error 2)").
    std::string debug_form() const;
    // Variant name only, e.g. "InvalidPassword".
    std::string_view name() const;

    bool operator==(const BrenikError& other) const {
        return kind_ == other.kind_ && text_ == other.text_;
    }
    bool operator==(Kind kind) const { return kind_ == kind; }

private:
    BrenikError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The errno text used everywhere an I/O failure is shown: "<strerror> (os error N)".
std::string os_error_text(int error_number);

}  // namespace brenik
