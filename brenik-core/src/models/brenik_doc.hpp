// The .cry header records and their strict reader.
//
// A .cry file is a JSON header, then (streamed form) the chunk ciphertexts right
// after its closing brace. Reading rules: strict RFC 8259 JSON (no BOM, no
// comments, valid UTF-8), no duplicate key in any object, unknown keys skipped,
// null only for optional members, integers must be plain JSON integers in range,
// records may also be positional arrays (13 / 4 / 1-2 elements). Any breach is
// JSONDecoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace brenik {

// A plaintext longer than this is written in the streamed form.
inline constexpr std::uint64_t STREAMING_THRESHOLD = 3145728;
// Plaintext bytes per chunk of the streamed form.
inline constexpr std::uint64_t STREAMING_CHUNK_SIZE = 1048576;
// The header-end scan looks at no more than this many leading bytes.
inline constexpr std::uint64_t HEADER_SCAN_LIMIT = 204800;
// Largest file parsed whole when the scan finds no header end.
inline constexpr std::uint64_t WHOLE_FILE_PARSE_LIMIT = 4718592;

inline constexpr std::string_view FORMAT_VERSION = "1.0";
inline constexpr std::string_view MODE_PASSWORD = "PASSWORD";
inline constexpr std::string_view MODE_CERTIFICATE = "CERTIFICATE";
inline constexpr std::string_view KDF_NAME_ARGON2ID = "ARGON2id";
inline constexpr std::string_view KDF_NAME_PBKDF2 = "PBKDF2";

struct PbkdfConfig {
    std::string algorithm;                     // "ARGON2id" or "PBKDF2"
    std::uint32_t rounds = 0;
    std::optional<std::uint32_t> memoryCost;
    std::optional<std::uint32_t> parallelism;
    bool operator==(const PbkdfConfig&) const = default;
};

struct KewcConfig {
    std::optional<std::string> me;  // Base64 key wrapped for the sender, or none
    std::string recipient;          // Base64 key wrapped for the recipient
    bool operator==(const KewcConfig&) const = default;
};

// Reads a seekable byte source for the header-end scan (a file, or a test's
// source that returns short reads).
class HeaderSource {
public:
    virtual ~HeaderSource() = default;
    // Moves to the start and drops anything buffered.
    virtual Status rewind() = 0;
    // Up to size bytes; 0 at the end.
    virtual Result<std::size_t> read(void* buffer, std::size_t size) = 0;
};

struct BrenikDoc {
    std::string version;
    std::string fileName;
    std::string cipherAlgo;
    std::optional<PbkdfConfig> pbkdf;
    std::optional<std::string> salt;
    std::string keyNonce;
    std::string keyTag;
    std::string content;
    std::string encryptionMode;
    std::optional<KewcConfig> kewc;
    std::optional<bool> streamingMode;
    std::optional<std::int32_t> chunkSize;
    std::optional<std::vector<std::string>> chunkTags;
    bool operator==(const BrenikDoc&) const = default;

    // Opens the document, finds its header and reads it. Io (open/seek/read/size,
    // or "stream did not contain valid UTF-8" on the whole-file path),
    // JSONDecoding, or InvalidEncryptedFileFormat (no header end within
    // HEADER_SCAN_LIMIT and larger than WHOLE_FILE_PARSE_LIMIT).
    static Result<BrenikDoc> from_file(const std::string& path);

    // Reads one header from JSON text (leading/trailing JSON whitespace allowed);
    // JSONDecoding on any breach of the reading rules.
    static Result<BrenikDoc> from_json(std::string_view text);

    // Offset just past the header's closing brace, where chunk data begins;
    // none when no end lies within HEADER_SCAN_LIMIT bytes; Io when positioning
    // or reading fails. Never parses JSON. Leaves the source where the scan's
    // last read ended.
    static Result<std::optional<std::uint64_t>> find_json_end_offset(HeaderSource& source);
    // The same over an open file descriptor (rewinds it with lseek).
    static Result<std::optional<std::uint64_t>> find_json_end_offset(int fd);
};

}  // namespace brenik
