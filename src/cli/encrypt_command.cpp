// encrypt: one file to a password-mode .cry document. Large inputs are read,
// sealed and written chunk by chunk; the document reaches its name only when whole.
#include <sys/stat.h>

#include "cli/commands.hpp"
#include "cli/fifo_output.hpp"
#include "cli/input_spool.hpp"
#include "cli/key_derivation.hpp"
#include "cli/terminal_prompt.hpp"
#include "cli/text.hpp"
#include "crypto/aead.hpp"
#include "crypto/document_stream.hpp"
#include "crypto/random.hpp"
#include "models/brenik_doc.hpp"
#include "models/header_writer.hpp"
#include "utils/base64.hpp"
#include "utils/input_file.hpp"
#include "utils/paths.hpp"

namespace vantorel_vault::cli::commands {
namespace {

using brenik::crypto::Cipher;
using brenik::crypto::SealStep;

// "docs/report.tar.gz" -> "docs/vantorel_report.tar.cry", beside the input.
std::string default_output_path(const std::string& input) {
    const std::string folder = brenik::path_parent(input).value_or(".");
    // Each lookup has a fallback, so some name results for odd paths too: without a final
    // component the output is vantorel_file.cry.
    const std::string name = brenik::path_file_name(input).value_or("file");
    const std::string stem = brenik::path_file_stem(name).value_or(name);
    return brenik::path_join(folder, "vantorel_" + stem + ".cry");
}

// Words the message by the step at which sealing stopped. A name taken at commit is tested ahead
// of the switch, whose Commit case would report it as a plain write failure.
CliError seal_failure(const brenik::crypto::SealFailure& failure, Cipher cipher, bool streamed,
                      const std::string& output) {
    const brenik::BrenikError& error = failure.error;
    // Another command took the name while this one ran.
    if (failure.step == SealStep::Commit && brenik::is_existing_output(error)) return output_exists(output);
    const bool chacha = cipher == Cipher::ChaCha20Poly1305;
    switch (failure.step) {
        case SealStep::ReadInput:
            return CliError("Failed to read input file", error);
        // The detail goes into the message itself here, after a prefix built from both choices:
        // ChaCha20 on a large file gives "ChaCha20 streaming encryption error: ".
        case SealStep::Seal: {
            std::string prefix = chacha ? "ChaCha20" : "AES-GCM";
            prefix += streamed ? " streaming encryption error: " : " encryption error: ";
            return CliError(prefix + error.debug_form(), error);
        }
        case SealStep::Header:
            // An input too large for the format also surfaces at the header step, and gets its own
            // message because the user can act on it.
            if (error == brenik::BrenikError::Kind::FileSizeTooBig) {
                return CliError("Input file is too large for one .cry document", error);
            }
            return CliError("Failed to serialize JSON", error);
        case SealStep::CreateOutput:
            return CliError(streamed ? "Failed to create output file" : "Failed to write output file", error);
        case SealStep::WriteHeader:
            return CliError(streamed ? "Failed to write JSON header" : "Failed to write output file", error);
        case SealStep::WriteContent:
            return CliError("Failed to write encrypted content", error);
        case SealStep::Commit:
            return CliError(streamed ? "Failed to write encrypted content" : "Failed to write output file", error);
    }
    // Reached only by a step value outside the cases above. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point out a new step.
    return CliError("Failed to write output file", error);
}

}  // namespace

// Bad names and an occupied output are refused before the password prompt and the key derivation,
// so a run that cannot succeed ends without asking for anything.
CliStatus encrypt(const std::string& input, const std::optional<std::string>& output,
                  std::optional<brenik::Secret> password, const std::string& algo, const std::string& kdf,
                  bool force, bool verbose) {
    struct stat metadata {};
    // Only existence matters here. What kind of file it is gets decided on the opened descriptor
    // further down.
    if (stat(input.c_str(), &metadata) != 0) return CliError("File not found: " + input);

    const std::string algo_lower = unicode_lowercase(algo);
    // Left unset on purpose of the branches below: two assign it and the third returns, so it has
    // a value wherever it is read.
    Cipher cipher;
    if (algo_lower == "aes" || algo_lower == "aes-gcm") {
        cipher = Cipher::AesGcm;
    } else if (algo_lower == "chacha" || algo_lower == "chacha20") {
        cipher = Cipher::ChaCha20Poly1305;
    } else {
        return CliError("Unsupported algorithm: " + algo_lower + ". Use 'aes-gcm' or 'chacha20'.");
    }
    const std::string cipher_name(brenik::crypto::cipher_name(cipher));

    const std::string kdf_lower = unicode_lowercase(kdf);
    std::string kdf_name;
    if (kdf_lower == "argon2id" || kdf_lower == "argon2") {
        kdf_name = brenik::KDF_NAME_ARGON2ID;
    } else if (kdf_lower == "pbkdf2") {
        kdf_name = brenik::KDF_NAME_PBKDF2;
    } else {
        return CliError("Unsupported KDF: " + kdf_lower + ". Use 'argon2id' or 'pbkdf2'.");
    }

    const std::string output_path = output ? *output : default_output_path(input);
    keep_standard_output_for(output_path);
    // lstat: a symbolic link there, even one to nowhere, is something that --force would replace.
    struct stat existing {};
    // A FIFO at that name counts as existing too, so writing into one takes --force.
    if (lstat(output_path.c_str(), &existing) == 0 && !force) return output_exists(output_path);
    // Has to live until sealing is over: write_path may lead through the descriptor this object
    // holds, and closing it early would break that path.
    auto fifo = FifoOutput::open_if_fifo(output_path);
    if (!fifo.ok()) return CliError("Failed to create output file", std::move(fifo).error());

    if (verbose) say("Reading file: " + input);
    auto source = brenik::InputFile::open(input);
    // A pipe or device has no dependable size, and the size decides the mode below, so its data
    // goes to a temporary file first. A failed spool lands in the same check as a failed open.
    if (source.ok() && !source->is_regular()) source = spool_to_temporary_file(*source);
    if (!source.ok()) return CliError("Failed to read input file", std::move(source).error());
    if (verbose) say("  File size: " + std::to_string(source->size()) + " bytes");

    brenik::Secret secret;
    if (password) {
        secret = std::move(*password);
    } else {
        CLI_TRY(secret, prompt_password("Enter password: "));
        CLI_TRY(brenik::Secret confirmation, prompt_password("Confirm password: "));
        // Two empty entries match here and are refused by the next check, which also covers a
        // password given as an option.
        if (!secret.equals(confirmation)) return CliError("Passwords do not match.");
    }
    if (secret.empty()) return CliError("Password cannot be empty.");

    // The same salt must reach both the key derivation and the header: decrypt rebuilds the key
    // from the stored one, and a different salt would give a different key.
    const brenik::Bytes salt = brenik::crypto::generate_salt();
    if (verbose) say("Deriving encryption key with " + kdf_name + "...");
    CLI_TRY(brenik::Secret key, derive_document_key(kdf_name, secret, salt));
    // Sealing needs only the key, so the password is dropped as soon as the key exists.
    secret.clear();

    // Strictly greater, so a file of exactly the threshold counts as standard. This flag only
    // words messages; the engine is not given it and reports its own choice in sealed.streamed.
    const bool streamed = source->size() > brenik::STREAMING_THRESHOLD;
    if (verbose) {
        say("Encrypting with " + cipher_name + "...");
        say(streamed ? "  Mode: Streaming (file > 3MB)" : "  Mode: Standard");
    }

    brenik::HeaderFields fields;
    fields.cipher_algo = cipher_name;
    fields.encryption_mode = brenik::MODE_PASSWORD;
    // Without --output, decrypt derives its output name from the stored file name.
    fields.file_name = brenik::header_file_name(input);
    fields.salt = brenik::base64_encode(salt);
    fields.pbkdf = brenik::pbkdf_config_for(kdf_name);

    // Without --force the name is taken only if it is still free when the document is whole.
    const auto replace = force ? brenik::AtomicOutputFile::Replace::OverwriteKeepingMode
                               : brenik::AtomicOutputFile::Replace::NoClobber;
    // The engine gets write_path, while messages keep output_path, the name the user knows; for a
    // FIFO the two can differ.
    brenik::crypto::SealOutcome sealed =
        brenik::crypto::seal_document(*source, key, cipher, fields, fifo->write_path(), replace);
    if (!sealed.ok()) return seal_failure(*sealed.failure, cipher, streamed, output_path);

    if (verbose) {
        if (sealed.streamed) say("  Chunks: " + std::to_string(sealed.chunk_count));
        say("  Algorithm: " + cipher_name);
        say("  KDF: " + kdf_name);
    }
    say("Successfully encrypted to: " + output_path);
    return {};
}

}  // namespace vantorel_vault::cli::commands
