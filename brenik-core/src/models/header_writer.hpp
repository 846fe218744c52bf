// The one writer of .cry header text: members in bytewise key order, two-space
// indentation, ": " between key and value, JSON string escapes (\" \\ \b \t \n
// \f \r, other controls as \u00xx, everything else raw UTF-8), no line end after
// the closing brace. The same bytes as
// json.dumps(obj, indent=2, sort_keys=True, ensure_ascii=False).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/brenik_doc.hpp"
#include "utils/result.hpp"

namespace brenik {

// Members that do not depend on the sealing. Password mode sets pbkdf and salt,
// certificate mode kewc; whatever is unset is not written at all.
struct HeaderFields {
    std::string cipher_algo;      // "cipherAlgo", written unchanged
    std::string encryption_mode;  // "encryptionMode", written unchanged
    std::string file_name;        // "fileName"
    std::optional<PbkdfConfig> pbkdf;
    std::optional<std::string> salt;  // Base64 of the 16-byte salt
    std::optional<KewcConfig> kewc;
    std::string version = std::string(FORMAT_VERSION);
};

// The pbkdf member written for a key-derivation name: exactly "PBKDF2" gives
// {PBKDF2, rounds 1000000}; any other text {that text, memoryCost 12,
// parallelism 2, rounds 32}.
PbkdfConfig pbkdf_config_for(std::string_view algorithm);

// The fileName written for an input path: its last component when that is valid
// UTF-8, else "file".
std::string header_file_name(std::string_view input_path);

// Whole form: content holds the Base64 ciphertext. DataConversion when a text
// member is not valid UTF-8.
Result<std::string> write_whole_header(const HeaderFields& fields, std::string_view nonce_b64,
                                       std::string_view tag_b64, std::string_view content_b64);

// Streamed form: content and keyTag empty, chunkSize 1048576, one tag per chunk.
// FileSizeTooBig when the header would be longer than HEADER_SCAN_LIMIT (about
// 6,387 chunks), since no reader could find its end.
Result<std::string> write_streamed_header(const HeaderFields& fields, std::string_view nonce_b64,
                                          const std::vector<std::string>& chunk_tags);

// Exact byte length write_streamed_header will produce for chunk_count tags of
// 24 characters; lets a writer reserve the header before sealing the chunks.
Result<std::uint64_t> streamed_header_length(const HeaderFields& fields, std::uint64_t chunk_count);

// Whole form split around the content so a large Base64 content can be streamed:
// the header is prefix + content_b64 + suffix.
struct WholeHeaderParts {
    std::string prefix;
    std::string suffix;
};
Result<WholeHeaderParts> write_whole_header_parts(const HeaderFields& fields, std::string_view nonce_b64,
                                                  std::string_view tag_b64);

}  // namespace brenik
