// decrypt: a password-mode .cry (or a ZIP holding one) back to the file it came from.
// The plaintext reaches its name only after every tag has verified.
#include <sys/stat.h>

#include <string>

#include "cli/commands.hpp"
#include "cli/cry_input.hpp"
#include "cli/fifo_output.hpp"
#include "cli/key_derivation.hpp"
#include "cli/terminal_prompt.hpp"
#include "cli/text.hpp"
#include "crypto/aead.hpp"
#include "crypto/document_stream.hpp"
#include "utils/base64.hpp"
#include "utils/bytes.hpp"
#include "utils/input_file.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli::commands {
namespace {

using brenik::crypto::OpenStep;

// The output name a stored fileName gives: its last "/"-component, in the working
// folder. Names that are no file name at all are refused rather than guessed.
CliResult<std::string> output_from_stored_name(const std::string& stored) {
    // Controls (a NUL, a line break, an escape sequence, a bidirectional override) would make a
    // name that cannot be typed or that displays as another name.
    if (!brenik::has_unsafe_controls(stored)) {
        if (auto name = brenik::stored_name_final_component(stored)) return *name;
    }
    return CliError("The stored file name '" + brenik::escape_unsafe_controls(stored) +
                    "' cannot be used as an output name. Use --output to choose one.");
}

std::string cipher_prefix(const std::string& cipher_algo) {
    return cipher_algo == brenik::crypto::CIPHER_NAME_CHACHA ? "ChaCha20 decryption error: "
                                                             : "AES-GCM decryption error: ";
}

// Bytes of chunk data behind a streamed header, for the verbose size line.
std::uint64_t streamed_data_size(const std::string& path) {
    auto file = brenik::InputFile::open(path);
    if (!file.ok()) return 0;
    auto end = brenik::BrenikDoc::find_json_end_offset(file->fd());
    if (!end.ok() || !end->has_value() || **end > file->size()) return 0;
    return file->size() - **end;
}

}  // namespace

CliStatus decrypt(const std::string& input, const std::optional<std::string>& output,
                  std::optional<brenik::Secret> password, bool force, bool verbose) {
    if (output) keep_standard_output_for(*output);
    CLI_TRY(CryInput document, open_cry_input(input, verbose, CryInputUse::Decrypt));
    const brenik::BrenikDoc& header = document.header;

    if (unicode_uppercase(header.encryptionMode) == "CERTIFICATE") {
        return CliError("Certificate mode is not supported in CLI. Use the GUI application.");
    }

    std::string output_path;
    if (output) {
        output_path = *output;
    } else {
        CLI_TRY(output_path, output_from_stored_name(header.fileName));
        keep_standard_output_for(output_path);
    }

    // lstat: a symbolic link there, even one to nowhere, is something that --force would replace.
    struct stat existing {};
    if (lstat(output_path.c_str(), &existing) == 0 && !force) return output_exists(output_path);
    auto fifo = FifoOutput::open_if_fifo(output_path);
    if (!fifo.ok()) return CliError("Failed to write file: " + output_path, std::move(fifo).error());

    if (verbose) {
        say("  Version: " + brenik::escape_unsafe_controls(header.version));
        say("  Algorithm: " + brenik::escape_unsafe_controls(header.cipherAlgo));
        say("  Mode: " + brenik::escape_unsafe_controls(header.encryptionMode));
        say("  Output: " + output_path);
    }

    brenik::Secret secret;
    if (password) {
        secret = std::move(*password);
    } else {
        CLI_TRY(secret, prompt_password("Enter password: "));
    }

    if (verbose) say("Deriving encryption key...");
    if (!header.salt) return CliError("Missing salt in .cry file");
    auto salt = brenik::base64_decode(*header.salt);
    if (!salt.ok()) return CliError("Invalid salt (Base64)", std::move(salt).error());
    if (!header.pbkdf) return CliError("Missing PBKDF config in .cry file");
    CLI_TRY(brenik::Secret key, derive_document_key(header.pbkdf->algorithm, secret, *salt));
    secret.clear();
    if (verbose) say("  KDF: " + brenik::escape_unsafe_controls(header.pbkdf->algorithm));

    const bool streamed = header.streamingMode.value_or(false);
    std::uint64_t encrypted_size = 0;
    if (streamed) {
        encrypted_size = streamed_data_size(document.path);
    } else {
        auto content = brenik::base64_decode(header.content);
        if (!content.ok()) {
            return CliError("Failed to decode encrypted content (Base64)", std::move(content).error());
        }
        encrypted_size = content->size();
    }
    if (verbose) {
        say("Decrypting...");
        say("  Encrypted size: " + std::to_string(encrypted_size) + " bytes");
        say(streamed ? "  Mode: Streaming (file > 3MB)" : "  Mode: Standard");
    }

    if (streamed) {
        if (!header.chunkTags) return CliError("Missing chunk_tags for streaming mode");
        if (!header.chunkSize) return CliError("Missing chunk_size for streaming mode");
    }
    if (!brenik::crypto::cipher_from_name(header.cipherAlgo)) {
        return CliError("Unsupported algorithm: " + brenik::escape_unsafe_controls(header.cipherAlgo));
    }

    // Without --force the name is taken only if it is still free when the plaintext is whole.
    const auto replace = force ? brenik::AtomicOutputFile::Replace::OverwriteKeepingMode
                               : brenik::AtomicOutputFile::Replace::NoClobber;
    brenik::crypto::OpenOutcome opened = brenik::crypto::open_document(
        document.path, header, key, brenik::crypto::ChunkRule::ExactData, fifo->write_path(), replace);
    if (!opened.ok()) {
        brenik::BrenikError error = opened.failure->error;
        switch (opened.failure->step) {
            case OpenStep::OpenInput:
            case OpenStep::FindData:
            case OpenStep::ReadInput:
                return CliError("Failed to read encrypted content", std::move(error));
            case OpenStep::DecodeContent:
                return CliError("Failed to decode encrypted content (Base64)", std::move(error));
            case OpenStep::UnknownCipher:
                return CliError("Unsupported algorithm: " + brenik::escape_unsafe_controls(header.cipherAlgo));
            case OpenStep::Decrypt:
                return CliError(cipher_prefix(header.cipherAlgo) + error.debug_form(), error);
            case OpenStep::Commit:
                // Another command took the name while this one ran.
                if (brenik::is_existing_output(error)) return output_exists(output_path);
                return CliError("Failed to write file: " + output_path, std::move(error));
            case OpenStep::CreateOutput:
            case OpenStep::WriteOutput:
                return CliError("Failed to write file: " + output_path, std::move(error));
        }
    }

    if (verbose) {
        say("  Algorithm: " + brenik::escape_unsafe_controls(header.cipherAlgo));
        say("  Decrypted size: " + std::to_string(opened.plaintext_size) + " bytes");
    }
    say("Successfully decrypted to: " + output_path);
    return {};
}

}  // namespace vantorel_vault::cli::commands
