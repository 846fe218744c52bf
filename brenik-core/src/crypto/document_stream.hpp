// The streaming engine: writes and reads whole .cry documents file to file with
// memory bounded by a few MiB at any size, for both the command line and the
// desktop commands.
//
// Sealing: a plaintext of at most STREAMING_THRESHOLD bytes is sealed in one
// piece (whole form); a larger one is read, sealed and written one 1 MiB chunk
// at a time (streamed form). The streamed header's length is known before the
// first chunk (every tag is 24 Base64 characters), so the chunks are written
// after a reserved header and the header is filled in last. A document whose
// header would not end within HEADER_SCAN_LIMIT bytes (readers could never find
// it) is refused with FileSizeTooBig before anything is written.
//
// Opening: the plaintext goes to a temporary file next to the output, which is
// renamed into place only after every tag has been verified; a failure leaves
// nothing under the output name.
//
// Typical use (password mode):
//   auto input = InputFile::open(path);               // early: "cannot read" before any prompt
//   HeaderFields f{cipher text, mode text, header_file_name(path), pbkdf_config_for(kdf), base64 salt};
//   SealOutcome s = seal_document(*input, key, cipher, f, output_path);
//   // s.failure->step says which of read / seal / header / create / write / commit failed.
//
//   auto doc = BrenikDoc::from_file(cry_path);          // then the caller's own header checks and key
//   OpenOutcome o = open_document(cry_path, *doc, key, ChunkRule::TagByTag, output_path);
//   // o.streamed and o.failure->step tell which message a front shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/aead.hpp"
#include "models/brenik_doc.hpp"
#include "models/header_writer.hpp"
#include "utils/atomic_file.hpp"
#include "utils/bytes.hpp"
#include "utils/document_sink.hpp"
#include "utils/input_file.hpp"

namespace brenik::crypto {

// Where sealing stopped; the error says why.
enum class SealStep {
    ReadInput,     // Io reading the plaintext (or it changed size while read)
    Seal,          // KeyDerivation (key not 32 bytes) or EncryptionFailed
    Header,        // DataConversion (a text not UTF-8) or FileSizeTooBig (too many chunks)
    CreateOutput,  // Io creating the temporary output
    WriteHeader,   // Io writing the header (whole form: the whole document)
    WriteContent,  // Io writing the chunk data (streamed form)
    Commit,        // Io renaming into place (NoClobber: "File exists (os error 17)")
};

struct SealFailure {
    SealStep step;
    BrenikError error;
};

struct SealOutcome {
    std::optional<SealFailure> failure;
    bool streamed = false;
    std::uint64_t plaintext_size = 0;
    std::uint64_t chunk_count = 0;    // 0 for the whole form
    std::uint64_t header_size = 0;    // bytes of the header (the whole file in whole form)
    std::uint64_t document_size = 0;  // bytes written in all
    bool ok() const { return !failure.has_value(); }
};

// How the streamed forms spread the cipher over threads. The documents and
// plaintexts are the same byte for byte whatever is chosen.
struct StreamTuning {
    std::size_t cipher_workers = 0;  // 0: as many as pay off on this machine; 1: one cipher thread
};

// Seals input with key under `cipher` and writes the document at output_path
// (via a temporary file, created and committed as `replace` says). `fields` holds the members
// that do not depend on the sealing; its cipher_algo text is written unchanged
// while `cipher` decides the AEAD actually used.
SealOutcome seal_document(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                          const std::string& output_path,
                          AtomicOutputFile::Placement replace = AtomicOutputFile::Replace::Overwrite,
                          StreamTuning tuning = {});

// As above, except that a streamed document goes to streamed_sink (opened,
// written and committed there) instead of output_path; a whole-form one still
// goes to output_path, committed with `replace`. SealOutcome::streamed tells which.
SealOutcome seal_document(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                          const std::string& output_path, AtomicOutputFile::Placement replace,
                          DocumentSink& streamed_sink, StreamTuning tuning = {});

namespace detail {
// seal_document under a given base nonce, so that tests can compare outputs.
// Never for real documents: a nonce used twice with one key breaks the cipher.
SealOutcome seal_document_with_nonce(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                                     const std::string& output_path, const Bytes& base_nonce,
                                     StreamTuning tuning = {});
}  // namespace detail

// How the chunk data of a streamed document is matched with its tags.
enum class ChunkRule {
    // Chunks of the header's chunkSize (missing, 0 or negative:
    // InvalidEncryptedFileFormat); the data after the header must hold exactly
    // one chunk per tag, and at least one (InvalidEncryptedFileFormat); a chunk
    // that fails to authenticate is InvalidPassword.
    // Checks in order: cipher name, key, base nonce (12 bytes), chunk size, tag
    // count, then per chunk its tag text and its authentication.
    ExactData,
    // Chunks of STREAMING_CHUNK_SIZE whatever chunkSize says, one per tag in
    // order; bytes after the last tag's chunk are ignored; data ending before
    // the last tag is InvalidEncryptedFileFormat. Per chunk: read, tag text
    // (Base64Decoding), cipher name (UnsupportedCipherAlgorithm), key
    // (KeyDerivation), nonce (InvalidNonce), authentication (DecryptContent).
    // The base nonce text must be Base64 (Base64Decoding) before any chunk.
    TagByTag,
};

enum class OpenStep {
    OpenInput,      // Io opening the .cry
    FindData,       // streamed: Io while scanning, or InvalidEncryptedFileFormat when no header end
    DecodeContent,  // whole: content is not canonical Base64 (Base64Decoding)
    UnknownCipher,  // cipherAlgo names neither cipher (UnsupportedCipherAlgorithm)
    Decrypt,        // the AEAD checks (errors as listed for each form and rule)
    ReadInput,      // Io reading chunk data
    CreateOutput,   // Io creating the temporary output
    WriteOutput,    // Io writing the plaintext
    Commit,         // Io renaming into place
};

struct OpenFailure {
    OpenStep step;
    BrenikError error;
};

struct OpenOutcome {
    std::optional<OpenFailure> failure;
    bool streamed = false;
    std::uint64_t ciphertext_size = 0;  // Base64-decoded content, or chunk data used
    std::uint64_t plaintext_size = 0;
    bool ok() const { return !failure.has_value(); }
};

// True when a document is opened in the streamed form: streamingMode true and
// chunkTags present (an empty list counts). Otherwise open_document reads the
// whole form; a front that refuses streamingMode without chunkTags checks that
// itself first.
bool is_streamed(const BrenikDoc& doc);

// Opens the document at cry_path (whose header `doc` was read by
// BrenikDoc::from_file) with a 32-byte key and writes the plaintext to
// output_path. Whole form, checks in order: content Base64 (DecodeContent),
// cipher name (UnknownCipher), key, nonce and tag texts, authentication
// (InvalidPassword). Streamed form: `rule` above.
OpenOutcome open_document(const std::string& cry_path, const BrenikDoc& doc, ByteView key, ChunkRule rule,
                          const std::string& output_path,
                          AtomicOutputFile::Placement replace = AtomicOutputFile::Replace::Overwrite,
                          StreamTuning tuning = {});

}  // namespace brenik::crypto
