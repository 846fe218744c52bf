/*
 * Encrypts one file into a .cry document, or into a .zip that holds it, and answers with the
 * output path and, in password mode, the generated password. The input is opened first, then the
 * settings are read once and decide cipher, key derivation and container. Next come the content
 * key and the header fields that let a reader recover it, then the output name, and last the
 * sealing. The key is random and wrapped for certificates, or derived from a fresh password and
 * salt. In ZIP mode a document that was not streamed takes one more step, from a temporary file
 * into the archive.
 */
#include "commands/encrypt_commands.hpp"

#include <sys/stat.h>

#include <memory>

#include "certificates/certificate_store.hpp"
#include "crypto/aead.hpp"
#include "crypto/document_stream.hpp"
#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "commands/commands.hpp"
#include "commands/output_naming.hpp"
#include "commands/settings_store.hpp"
#include "models/header_writer.hpp"
#include "utils/base64.hpp"
#include "utils/input_file.hpp"
#include "utils/paths.hpp"
#include "utils/temp_folder.hpp"
#include "utils/utf8.hpp"
#include "zip/streamed_entry_sink.hpp"
#include "zip/writer.hpp"

namespace vantorel_vault_lib::commands {

namespace {

using brenik::BrenikError;
using encrypt_commands::EncryptionResponse;
using encrypt_commands::ErrorPair;

// The text a page sees for a failure of the system: the OS message for I/O, else the error's own.
std::string system_text(const BrenikError& error) {
    return error.kind() == BrenikError::Kind::Io ? error.text() : error.display();
}

// Used on the certificate route, where an error has to travel as a pair before seal_file turns it
// into a reply.
ErrorPair core_error(const BrenikError& error) {
    return {std::string(error.localization_key()), error.display()};
}

// Serial number and common name identify a certificate only together. Serial "12" with an empty
// common name gives false, so that side is treated as not configured.
bool both_non_empty(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && !a->empty() && b && !b->empty();
}

// Packs the finished .cry (its header the first header_size bytes) alone into the
// archive at `output`, as entry_name; the text on failure.
std::optional<std::string> pack_into_zip(const std::string& cry_path, const std::string& entry_name,
                                         OutputName& output, std::uint64_t header_size);

// password is filled in password mode only. It is kept until the end of seal_file because the
// reply is built from it.
struct KeyMaterial {
    brenik::Secret key;
    brenik::Secret password;
};

}  // namespace

namespace encrypt_commands {

// The reply is how the generated password reaches the user: the header receives the salt and the
// KDF, but not the password.
Reply EncryptionResponse::success(const std::string& output_path, std::string_view password) {
    Reply r = Reply::object();
    r["success"] = true;
    r["outputPath"] = output_path;
    r["password"] = password;
    r["errorKey"] = nullptr;
    r["errorMessage"] = nullptr;
    return r;
}

// Path and password are empty strings here and not null, so both keep their type whether or not
// the command worked.
Reply EncryptionResponse::error(const std::string& error_key, const std::string& error_message) {
    Reply r = Reply::object();
    r["success"] = false;
    r["outputPath"] = "";
    r["password"] = "";
    r["errorKey"] = error_key;
    r["errorMessage"] = error_message;
    return r;
}

// Creates one content key and wraps it for the sender, the recipient or both, so either of them
// can open the document. Without at least one wrapped copy it returns an error, as nobody could
// recover the key.
std::variant<CertificateEncryptionData, ErrorPair> generate_certificate_encryption_data(
    const VaultSettings& settings, const std::optional<CertificateParams>& params) {
    namespace certs = brenik::certificates;
    brenik::Secret key = brenik::crypto::generate_symmetric_key();

    auto store_result = certs::create_store();
    if (!store_result.ok()) return core_error(store_result.error());
    std::unique_ptr<certs::CertificateStore> store = std::move(store_result).value();

    std::optional<std::string> me;
    // Remembered beyond the lookup, because it later decides which error explains that no
    // certificate was usable.
    const bool sender_configured = both_non_empty(settings.my_id_serial_number, settings.my_id_common_name);
    if (sender_configured) {
        // A listing that fails ends the command, while a listing without the saved identity only
        // leaves me empty, and a recipient can still make the encryption possible.
        auto identities = store->list_identities(certs::kUsageEncryption);
        if (!identities.ok()) return core_error(identities.error());
        for (const auto& identity : identities.value()) {
            const auto& detail = identity.detail();
            if (detail.serial_number != *settings.my_id_serial_number ||
                detail.common_name != *settings.my_id_common_name) {
                continue;
            }
            // The first match is used and ends the loop. If wrapping fails the command stops, even
            // when a recipient was also chosen, so the sender is not silently left out.
            auto wrapped = store->encrypt_with_certificate(identity, key);
            if (!wrapped.ok()) return ErrorPair{"certificateEncryptFailed", wrapped.error().display()};
            me = brenik::base64_encode(brenik::ByteView(wrapped.value()));
            break;
        }
    }

    std::optional<std::string> recipient;
    if (params && both_non_empty(params->recipient_serial_number, params->recipient_common_name)) {
        auto found = store->find_certificate(*params->recipient_serial_number, *params->recipient_common_name);
        if (!found.ok()) return core_error(found.error());
        // The lookup can succeed and still find nothing. Unlike an absent sender, an absent
        // recipient is refused even when me is already set, because the user named that person
        // explicitly.
        if (!found.value()) return ErrorPair{"recipientCertificateNotFound", "Recipient certificate not found"};
        auto wrapped = store->encrypt_with_certificate(*found.value(), key);
        if (!wrapped.ok()) return ErrorPair{"certificateEncryptFailed", wrapped.error().display()};
        recipient = brenik::base64_encode(brenik::ByteView(wrapped.value()));
    }

    if (!me && !recipient) {
        if (sender_configured) {
            return ErrorPair{"senderCertificateNotFound", "Sender certificate not found (expired or removed)"};
        }
        return ErrorPair{"certificateRequired", "At least one certificate (sender or recipient) is required"};
    }

    CertificateEncryptionData data;
    data.key = std::move(key);
    data.kewc.me = me;
    // The recipient field is filled in every case: with only a sender wrapped as "A", both fields
    // hold "A"; with only a recipient wrapped as "B", me stays empty and recipient is "B".
    // Dereferencing me is valid because the check above has ruled out that both are missing.
    data.kewc.recipient = recipient ? *recipient : *me;
    return data;
}

namespace {

// Carries out the whole encryption and returns a reply for each refusal. The settings arrive as a
// function and are called for only after the input has been opened, so a missing or unreadable
// file is answered without them.
Reply seal_file(const std::function<VaultSettings()>& read_settings, const std::string& file_path,
                const std::optional<std::string>& output_path,
                const std::optional<CertificateParams>& certificate_params, const std::string& encryption_mode) {
    struct stat st {};
    if (!brenik::lookup_following_links(file_path, st)) return EncryptionResponse::error("fileNotFound", "File not found");

    // Opened, not read: the content is sealed straight from the file, so memory stays small.
    // Regular files only: a FIFO would block, a device such as /dev/zero never ends.
    auto input = brenik::InputFile::open_regular(file_path);
    if (!input.ok()) return EncryptionResponse::error("failedToRead", system_text(input.error()));

    const VaultSettings settings = read_settings();
    const bool zip_mode = settings.encrypted_file_format == "zip";
    // Only this one mode name selects certificates; other strings take the password branch, and
    // the header then says password mode.
    const bool certificate_mode = encryption_mode == brenik::MODE_CERTIFICATE;

    // The header names what is really used, so a setting outside the known names never
    // produces a document that no reader can open.
    const auto known_cipher = brenik::crypto::cipher_from_name(settings.cipher_algo);
    // An unknown cipher name falls back to AES-GCM, and the header is filled from this value and
    // not from the setting.
    const brenik::crypto::Cipher cipher = known_cipher.value_or(brenik::crypto::Cipher::AesGcm);

    brenik::HeaderFields fields;
    fields.cipher_algo = std::string(brenik::crypto::cipher_name(cipher));
    fields.file_name = brenik::header_file_name(file_path);

    KeyMaterial material;
    if (certificate_mode) {
        auto outcome = generate_certificate_encryption_data(settings, certificate_params);
        if (auto* refused = std::get_if<ErrorPair>(&outcome)) {
            return EncryptionResponse::error(refused->first, refused->second);
        }
        auto& data = std::get<CertificateEncryptionData>(outcome);
        material.key = std::move(data.key);
        fields.encryption_mode = std::string(brenik::MODE_CERTIFICATE);
        fields.kewc = std::move(data.kewc);
    } else {
        material.password = brenik::crypto::generate_password();
        const auto salt = brenik::crypto::generate_salt();
        // One flag selects both the derivation and the name written to the header, so the two
        // cannot disagree. A setting other than PBKDF2 means Argon2id.
        const bool pbkdf2 = settings.pbkdf_algo == brenik::KDF_NAME_PBKDF2;
        auto key = pbkdf2 ? brenik::crypto::derive_key_pbkdf2(material.password, salt)
                          : brenik::crypto::derive_key_argon2id(material.password, salt);
        if (!key.ok()) return EncryptionResponse::error(std::string(key.error().localization_key()), key.error().display());
        material.key = std::move(key).value();
        fields.encryption_mode = std::string(brenik::MODE_PASSWORD);
        fields.pbkdf = brenik::pbkdf_config_for(pbkdf2 ? brenik::KDF_NAME_PBKDF2 : brenik::KDF_NAME_ARGON2ID);
        // The derivation uses the raw salt while the header holds its base64 text; decryption
        // decodes it to get the same bytes and so the same key.
        fields.salt = brenik::base64_encode(brenik::ByteView(salt));
    }

    OutputName output;
    if (output_path) {
        output = OutputName::given(*output_path);
    } else {
        // A bare file name may have no parent, and then the current directory is used.
        const std::string folder = brenik::path_parent(file_path).value_or(".");
        output = encrypt_commands::find_available_output_path(folder, fields.file_name, zip_mode);
    }

    // In ZIP mode a streamed document is sealed straight into the archive; a whole-form one
    // is first written into an unnamed temporary file of our own, then packed.
    brenik::UniqueFd temp;
    std::string write_target = output.path();
    std::string entry_name;
    if (zip_mode) {
        auto unnamed = brenik::create_unnamed_temp_file();
        if (!unnamed.ok()) return EncryptionResponse::error("encryptionFailed", system_text(unnamed.error()));
        temp = std::move(unnamed).value();
        auto stem = brenik::path_file_stem(output.path());
        // The entry is named after the archive and not the input: stem "report" gives
        // "report.cry". A missing stem or one that is not valid UTF-8 gives "vantorel_file.cry".
        const std::string name = (stem && brenik::is_valid_utf8(*stem)) ? *stem : "vantorel_file";
        entry_name = name + ".cry";
        write_target = brenik::descriptor_path(temp.get());
    }
    // Built in both modes but passed to seal_document only in ZIP mode; otherwise entry_name is
    // empty and the sink is not used.
    brenik::zip::StreamedEntrySink zip_sink(output.path(), entry_name, output.placement());

    // The temporary file has no name to replace: it is written through.
    const brenik::AtomicOutputFile::Placement placement =
        zip_mode ? brenik::AtomicOutputFile::Placement(brenik::AtomicOutputFile::Replace::Overwrite)
                 : output.placement();
    auto sealed = zip_mode ? brenik::crypto::seal_document(input.value(), brenik::ByteView(material.key), cipher,
                                                           fields, write_target, placement, zip_sink)
                           : brenik::crypto::seal_document(input.value(), brenik::ByteView(material.key), cipher,
                                                           fields, write_target, placement);
    if (!sealed.ok()) {
        const auto& failure = *sealed.failure;
        // Trouble with the input and trouble with the output get different keys, so the user can
        // tell which file to look at. Sealing and header errors keep the core's own key.
        switch (failure.step) {
            case brenik::crypto::SealStep::ReadInput:
                return EncryptionResponse::error("failedToRead", system_text(failure.error));
            case brenik::crypto::SealStep::Seal:
            case brenik::crypto::SealStep::Header:
                return EncryptionResponse::error(std::string(failure.error.localization_key()),
                                                 failure.error.display());
            default:
                return EncryptionResponse::error("encryptionFailed", system_text(failure.error));
        }
    }

    // A streamed document is already inside the archive, so packing it again would be wrong.
    // Otherwise the .cry is still in the temporary file, and sealed.header_size tells the packer
    // where its header ends.
    if (zip_mode && !sealed.streamed) {
        if (auto failure = pack_into_zip(write_target, entry_name, output, sealed.header_size)) {
            return EncryptionResponse::error("encryptionFailed", *failure);
        }
    }
    // The path is read after sealing and packing, when the name is final. In certificate mode no
    // password was generated, so that field carries the text of an unfilled Secret.
    return EncryptionResponse::success(brenik::lossy_utf8(output.path()), material.password.text());
}

}  // namespace

// Taking the settings as a function lets a caller supply them from a source other than the
// process's store.
Reply encrypt_file_with_settings(const std::function<VaultSettings()>& read_settings,
                                 const std::string& file_path,
                                 const std::optional<std::string>& output_path,
                                 const std::optional<CertificateParams>& certificate_params,
                                 const std::string& encryption_mode) {
    return released_on_failure(
        seal_file(read_settings, file_path, output_path, certificate_params, encryption_mode), output_path);
}

}  // namespace encrypt_commands

Reply encrypt_file(ShellHandle& app, const std::string& file_path, const std::optional<std::string>& output_path,
                   const std::optional<CertificateParams>& certificate_params, const std::string& encryption_mode) {
    (void)app;  // the settings store is process-wide
    auto read_settings = [] {
        // Runs inside seal_file, not here, so the store is opened at the time of encryption. If it
        // cannot be opened, null is passed on and the encryption goes ahead with the defaults.
        auto store = SettingsStore::open();
        return commands::read_settings(store.ok() ? store.value() : nullptr);
    };
    return encrypt_commands::encrypt_file_with_settings(read_settings, file_path, output_path, certificate_params,
                                                        encryption_mode);
}

namespace {

// Returns nothing on success. The archive is created with the placement of output, while the
// temporary .cry was simply written through, because the archive is the file that takes the user's
// chosen name.
std::optional<std::string> pack_into_zip(const std::string& cry_path, const std::string& entry_name,
                                         OutputName& output, std::uint64_t header_size) {
    auto packed =
        brenik::zip::create_zip_archive(cry_path, output.path(), 0, output.placement(), header_size, entry_name);
    if (!packed.ok()) return system_text(packed.error());
    return std::nullopt;
}

}  // namespace

}  // namespace vantorel_vault_lib::commands
