/*
 * Turns a .cry document, or a .zip that holds one, back into its original file and answers with a
 * reply record. A command resolves the input to a readable .cry, parses the document, checks that
 * its mode fits, obtains the content key and passes document and key to one shared finishing step.
 * The key is either derived from the password and the document's salt, or unwrapped with a private
 * key from the certificate store. A stage that fails yields a refusal record, or an error pair
 * that later becomes one, and the stages after it do not run. The resolved input has to stay alive
 * until the content has been opened, because it may own the temporary file that the path leads to.
 */
#include "commands/decrypt_commands.hpp"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "certificates/certificate_store.hpp"
#include "crypto/document_stream.hpp"
#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "utils/base64.hpp"
#include "utils/input_file.hpp"
#include "utils/paths.hpp"
#include "utils/temp_folder.hpp"
#include "utils/utf8.hpp"
#include "zip/extract.hpp"

namespace vantorel_vault_lib::commands {

namespace decrypt_commands {

namespace {

using brenik::BrenikError;

constexpr const char* kFailedWithThisIdentity = "Failed to decrypt KEWC with this identity";

// Passes a core error on under its own localization key. The file name is empty when the failure
// comes before the document has been parsed, since the name is stored inside it.
DecryptionResponse core_failure(const std::string& file_name, const BrenikError& error) {
    return DecryptionResponse::error(file_name, std::string(error.localization_key()), error.display());
}

// The same mapping without a file name: the key functions see only the wrapped keys, and
// decrypt_with_identity_key adds the name from the document.
ErrorPair core_pair(const BrenikError& error) { return {std::string(error.localization_key()), error.display()}; }

// The content key from one identity: `recipient` first, then `me`; failures of either are
// dropped, and only a 32-byte result counts.
std::optional<brenik::Secret> try_decrypt_kewc(brenik::certificates::CertificateStore& store,
                                                          const brenik::certificates::CertificateHandle& identity,
                                                          const brenik::KewcConfig& kewc) {
    // Every failure here becomes nullopt instead of an error, so a copy wrapped for somebody else
    // simply leads on to the next copy or the next identity.
    auto attempt = [&](const std::string& wrapped_b64) -> std::optional<brenik::Secret> {
        auto wrapped = brenik::base64_decode(wrapped_b64);
        if (!wrapped.ok()) return std::nullopt;
        auto key = store.decrypt_with_certificate(identity, wrapped.value());
        if (!key.ok()) return std::nullopt;
        brenik::Secret unwrapped(key.value());
        // The store's buffer is wiped before the length is checked, so a result that is then
        // rejected does not leave key bytes in it either.
        brenik::wipe_memory(key.value().data(), key.value().size());
        // Length is the only test made at this point: 16 bytes count as a failed attempt, 32 bytes
        // end the search. Whether the key really opens the content shows later, in
        // decrypt_with_key.
        if (unwrapped.size() != brenik::crypto::KEY_SIZE) return std::nullopt;
        return unwrapped;
    };
    if (!kewc.recipient.empty()) {
        if (auto key = attempt(kewc.recipient)) return key;
    }
    if (kewc.me && !kewc.me->empty()) {
        if (auto key = attempt(*kewc.me)) return key;
    }
    return std::nullopt;
}

// Steps shared by every decryption command once the key is known.
Reply finish(const brenik::BrenikDoc& doc, brenik::ByteView key, const CryInput& input,
             const std::optional<std::string>& output_path) {
    // Keys from the certificate store were already measured in try_decrypt_kewc, but a key derived
    // from a password reaches this point unmeasured.
    if (key.size() != brenik::crypto::KEY_SIZE) {
        return DecryptionResponse::error(doc.fileName, "decryptionFailed", "Invalid key length").to_json();
    }
    // The default name is worked out from input_path, not cry_path, because for a .zip the latter
    // is only a descriptor path.
    OutputName output = output_path ? OutputName::given(*output_path)
                                    : find_available_output_path(input.input_path, doc.fileName);
    if (auto failure = decrypt_with_key(doc, key, input.cry_path, output)) return failure->to_json();
    // The path is read from output only after the content has been opened, when the name is
    // settled. It is made valid UTF-8 first, since a Linux path may hold arbitrary bytes and the
    // JSON library refuses to serialize invalid ones.
    return DecryptionResponse::ok(brenik::lossy_utf8(output.path()), doc.fileName).to_json();
}

// Reads the certificate-mode document behind file_path; a reply when it cannot be used.
struct CertificateDocument {
    // Kept beside the parsed document because the content is read later through cry_path, which
    // for a .zip depends on the descriptor owned here.
    CryInput input;
    brenik::BrenikDoc doc;
};

// Resolves, parses and then checks the document. On success doc.kewc is set and holds at least one
// non-empty wrapped key, which is why the callers dereference it without testing again.
std::variant<CertificateDocument, DecryptionResponse> read_certificate_document(const std::string& file_path) {
    auto resolved = get_cry_path(file_path);
    if (auto* refused = std::get_if<DecryptionResponse>(&resolved)) return std::move(*refused);
    CryInput input = std::get<CryInput>(std::move(resolved));
    auto doc = brenik::BrenikDoc::from_file(input.cry_path);
    if (!doc.ok()) return core_failure("", doc.error());
    const brenik::BrenikDoc& d = doc.value();
    // Tested before the wrapped keys, so that a password document is told about its mode and not
    // about a missing key.
    if (d.encryptionMode != brenik::MODE_CERTIFICATE) {
        return DecryptionResponse::error(d.fileName, "invalidFormat", "File is not in certificate mode");
    }
    // One usable copy is enough: an empty recipient with me "abc" passes, while an empty recipient
    // with me absent or empty is refused.
    if (!d.kewc || (d.kewc->recipient.empty() && (!d.kewc->me || d.kewc->me->empty()))) {
        return DecryptionResponse::error(d.fileName, "invalidFormat", "No KEWC (encrypted key) found in file");
    }
    return CertificateDocument{std::move(input), std::move(doc).value()};
}

// Continues with the key that the certificate store gave, or answers why there is none.
Reply decrypt_with_identity_key(const CertificateDocument& document, const std::optional<std::string>& output_path,
                                const KeyOrError& outcome) {
    // The error pair carries no file name, so the reply is completed here from the document.
    if (const auto* refused = std::get_if<ErrorPair>(&outcome)) {
        return DecryptionResponse::error(document.doc.fileName, refused->first, refused->second).to_json();
    }
    return finish(document.doc, std::get<brenik::Secret>(outcome), document.input, output_path);
}

}  // namespace

// Leaves both error fields unset, which to_json writes as null.
DecryptionResponse DecryptionResponse::ok(std::string output_path, std::string file_name) {
    DecryptionResponse r;
    r.success = true;
    r.output_path = std::move(output_path);
    r.file_name = std::move(file_name);
    return r;
}

// Leaves success false and output_path empty through the member defaults.
DecryptionResponse DecryptionResponse::error(std::string file_name, std::string error_key, std::string error_message) {
    DecryptionResponse r;
    r.file_name = std::move(file_name);
    r.error_key = std::move(error_key);
    r.error_message = std::move(error_message);
    return r;
}

// On failure outputPath is an empty string and not null; only the two error keys can be null. Both
// branches of each conditional are built as Reply because a string and nullptr share no common
// type.
Reply DecryptionResponse::to_json() const {
    Reply r = Reply::object();
    r["success"] = success;
    r["outputPath"] = output_path;
    r["fileName"] = file_name;
    r["errorKey"] = error_key ? Reply(*error_key) : Reply(nullptr);
    r["errorMessage"] = error_message ? Reply(*error_message) : Reply(nullptr);
    return r;
}

// Gives either an input ready for reading or a finished refusal. The existence check comes first,
// so that a missing file is reported as fileNotFound and not as a failed extraction or parse.
std::variant<CryInput, DecryptionResponse> get_cry_path(const std::string& file_path) {
    struct stat st {};
    if (!brenik::lookup_following_links(file_path, st)) return DecryptionResponse::error("", "fileNotFound", "File not found");
    CryInput input;
    input.input_path = file_path;
    // Without a .zip extension the path is used unchanged and extraction stays in its default
    // state.
    if (!has_zip_extension(file_path)) {
        input.cry_path = file_path;
        return input;
    }
    // The copy has no name: it goes when the command ends, or the process, however it ends.
    auto extracted = brenik::zip::extract_cry_unnamed(file_path);
    if (!extracted.ok()) return core_failure("", extracted.error());
    input.extraction = std::move(extracted).value();
    // This path leads to the open descriptor, so it works only while input.extraction holds it.
    // Callers therefore keep the whole CryInput until the content has been read.
    input.cry_path = brenik::descriptor_path(input.extraction.file.get());
    return input;
}

// An empty result means success. Otherwise the step that failed, together with the form of the
// document, decides which error key the page receives.
std::optional<DecryptionResponse> decrypt_with_key(const brenik::BrenikDoc& doc, brenik::ByteView key,
                                                   const std::string& cry_path, OutputName& output) {
    using brenik::crypto::OpenStep;
    // The form selects between the two mappings below, which differ for the same step: a failed
    // write answers writeFailed for a whole-form document but keeps the core's own key for a
    // streamed one.
    const bool streamed = brenik::crypto::is_streamed(doc);
    auto opened = brenik::crypto::open_document(cry_path, doc, brenik::ByteView(key),
                                                brenik::crypto::ChunkRule::TagByTag, output.path(),
                                                output.placement());
    if (opened.ok()) return std::nullopt;
    const auto& failure = *opened.failure;
    const BrenikError& error = failure.error;
    const std::string& name = doc.fileName;
    // For I/O failures this is the system's message alone, since the replies below put their own
    // words in front of it.
    const std::string os_text = error.kind() == BrenikError::Kind::Io ? error.text() : error.display();
    if (streamed) {
        switch (failure.step) {
            case OpenStep::OpenInput:
                return DecryptionResponse::error(name, "BRENIK_ERROR_IO", "Failed to open file: " + os_text);
            case OpenStep::FindData:
                // Only a format error is reworded. Another kind met while looking for the data,
                // such as an I/O failure, keeps its own key.
                if (error.kind() == BrenikError::Kind::InvalidEncryptedFileFormat) {
                    return DecryptionResponse::error(name, "invalidFormat", "Invalid streaming file format");
                }
                return core_failure(name, error);
            default:
                return core_failure(name, error);
        }
    }
    switch (failure.step) {
        case OpenStep::OpenInput:
            return DecryptionResponse::error(name, "BRENIK_ERROR_IO", "Failed to open file: " + os_text);
        case OpenStep::DecodeContent:
            return DecryptionResponse::error(name, "invalidFormat", "Invalid content encoding");
        case OpenStep::UnknownCipher:
            return DecryptionResponse::error(name, "invalidFormat", "Unsupported cipher algorithm: " + doc.cipherAlgo);
        // Creating, writing and committing the output get one answer, with the system's message
        // telling them apart.
        case OpenStep::CreateOutput:
        case OpenStep::WriteOutput:
        case OpenStep::Commit:
            return DecryptionResponse::error(name, "writeFailed", "Failed to write output file: " + os_text);
        default:
            return core_failure(name, error);
    }
}

// Failures to open the store or to find the identity keep the core's key and text. Failures to
// unwrap were already dropped in try_decrypt_kewc, so they share one fixed message.
KeyOrError decrypt_kewc_with_identity(const std::string& serial_number, const std::string& common_name,
                                           const brenik::Secret* password,
                                           const brenik::KewcConfig& kewc) {
    auto store = brenik::certificates::create_store();
    if (!store.ok()) return core_pair(store.error());
    auto identity = store.value()->find_identity_with_password(serial_number, common_name, password);
    if (!identity.ok()) return core_pair(identity.error());
    if (auto key = try_decrypt_kewc(*store.value(), identity.value(), kewc)) return std::move(*key);
    return ErrorPair{"certificateDecryptionFailed", kFailedWithThisIdentity};
}

// Tries the listed identities in order and stops at the first that yields a key of the right
// length. With three identities and a document wrapped for the second, the first fails on the
// copies present, the second returns the key and the third is not used.
KeyOrError decrypt_kewc_with_any_identity(const brenik::Secret* password,
                                               const brenik::KewcConfig& kewc) {
    (void)password;  // identities are taken from the listing itself; no lookup needs it
    auto store = brenik::certificates::create_store();
    if (!store.ok()) return core_pair(store.error());
    auto identities = store.value()->list_identities(brenik::certificates::kUsageEncryption);
    if (!identities.ok()) return core_pair(identities.error());
    // An empty listing has its own key, so that having no identity can be told from having none
    // that fits.
    if (identities.value().empty()) return ErrorPair{"noIdentityFound", "No identity certificates found"};
    // Each listed identity is tried itself, once: two identities that share a serial number
    // and common name are both given their chance.
    for (const auto& identity : identities.value()) {
        if (auto key = try_decrypt_kewc(*store.value(), identity, kewc)) return std::move(*key);
    }
    return ErrorPair{"certificateDecryptionFailed", "Decryption failed with all available identities"};
}

}  // namespace decrypt_commands

using decrypt_commands::CryInput;
using decrypt_commands::DecryptionResponse;

namespace {

// Checks the document from the outside in: mode, then presence of KDF and salt, then salt
// encoding, then KDF name. The derivation runs only after these have passed, and input lives until
// finish has read the content.
Reply decrypt_by_password(const std::string& file_path, const brenik::Secret& password,
                          const std::optional<std::string>& output_path) {
    auto resolved = decrypt_commands::get_cry_path(file_path);
    if (auto* refused = std::get_if<DecryptionResponse>(&resolved)) return refused->to_json();
    CryInput input = std::get<CryInput>(std::move(resolved));

    auto read = brenik::BrenikDoc::from_file(input.cry_path);
    if (!read.ok()) {
        return DecryptionResponse::error("", std::string(read.error().localization_key()), read.error().display())
            .to_json();
    }
    const brenik::BrenikDoc& doc = read.value();
    // Usable only once the document has been parsed, because each refusal made through it carries
    // the stored file name.
    auto refuse = [&](const std::string& key, const std::string& message) {
        return DecryptionResponse::error(doc.fileName, key, message).to_json();
    };
    if (doc.encryptionMode != brenik::MODE_PASSWORD) return refuse("invalidFormat", "File is not in password mode");
    // Both fields are optional and are dereferenced below, so this test has to come first.
    if (!doc.pbkdf || !doc.salt) return refuse("invalidFormat", "Missing PBKDF configuration or salt");
    auto salt = brenik::base64_decode(*doc.salt);
    if (!salt.ok()) return refuse("invalidFormat", "Invalid salt encoding");

    // The result needs a starting state, so it begins as an error. Each supported algorithm
    // overwrites it, and an unsupported one returns before it is looked at.
    brenik::Result<brenik::Secret> key = brenik::BrenikError::Kind::KeyDerivation;
    // The algorithm comes from the document and not from the current settings, so changing the
    // settings does not affect files encrypted earlier.
    if (doc.pbkdf->algorithm == brenik::KDF_NAME_ARGON2ID) {
        key = brenik::crypto::derive_key_argon2id(password, salt.value());
    } else if (doc.pbkdf->algorithm == brenik::KDF_NAME_PBKDF2) {
        key = brenik::crypto::derive_key_pbkdf2(password, salt.value());
    } else {
        return refuse("invalidFormat", "Unsupported KDF algorithm: " + doc.pbkdf->algorithm);
    }
    if (!key.ok()) return refuse(std::string(key.error().localization_key()), key.error().display());
    return decrypt_commands::finish(doc, key.value(), input, output_path);
}

// Reads the document first, so a file that cannot be used is refused before the certificate store
// is opened.
Reply decrypt_by_identity(const std::string& file_path,
                          const std::string& certificate_serial_number, const std::string& certificate_common_name,
                          std::shared_ptr<const brenik::Secret> certificate_password,
                          const std::optional<std::string>& output_path) {
    auto read = decrypt_commands::read_certificate_document(file_path);
    if (auto* refused = std::get_if<DecryptionResponse>(&read)) return refused->to_json();
    // A reference into read, which stays in scope until the content has been opened and so keeps
    // an extracted copy available.
    auto& document = std::get<decrypt_commands::CertificateDocument>(read);
    // The store is reached on this worker thread, never the window's: using a private key may
    // ask the user to unlock the Secret Service first, and the window goes on answering meanwhile.
    return decrypt_commands::decrypt_with_identity_key(
        document, output_path,
        decrypt_commands::decrypt_kewc_with_identity(certificate_serial_number, certificate_common_name,
                                                     certificate_password.get(), *document.doc.kewc));
}

// Differs from decrypt_by_identity only in where the key comes from: the listed identities instead
// of one named by serial number and common name.
Reply decrypt_by_any_identity(const std::string& file_path,
                              std::shared_ptr<const brenik::Secret> p12_password,
                              const std::optional<std::string>& output_path) {
    auto read = decrypt_commands::read_certificate_document(file_path);
    if (auto* refused = std::get_if<DecryptionResponse>(&read)) return refused->to_json();
    auto& document = std::get<decrypt_commands::CertificateDocument>(read);
    return decrypt_commands::decrypt_with_identity_key(
        document, output_path, decrypt_commands::decrypt_kewc_with_any_identity(p12_password.get(), *document.doc.kewc));
}

}  // namespace

// The reply goes through released_on_failure with the path the caller asked for, which is empty
// when the name was left to be chosen here.
Reply decrypt_file(const std::string& file_path, const brenik::Secret& password,
                   const std::optional<std::string>& output_path) {
    return released_on_failure(decrypt_by_password(file_path, password, output_path), output_path);
}

Reply decrypt_file_with_certificate(ShellHandle&, const std::string& file_path,
                                    const std::string& certificate_serial_number,
                                    const std::string& certificate_common_name,
                                    std::shared_ptr<const brenik::Secret> certificate_password,
                                    const std::optional<std::string>& output_path) {
    return released_on_failure(decrypt_by_identity(file_path, certificate_serial_number, certificate_common_name,
                                                   std::move(certificate_password), output_path),
                               output_path);
}

Reply decrypt_file_with_any_certificate(ShellHandle&, const std::string& file_path,
                                        std::shared_ptr<const brenik::Secret> p12_password,
                                        const std::optional<std::string>& output_path) {
    return released_on_failure(decrypt_by_any_identity(file_path, std::move(p12_password), output_path),
                               output_path);
}

}  // namespace vantorel_vault_lib::commands
