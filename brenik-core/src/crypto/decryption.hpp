// Opening held in memory: whole and chunked. Checks run in this order, the first
// failure decides: key (KeyDerivation), nonce text (Base64Decoding unless it
// decodes to 12 bytes), [chunked: chunk size <= 0 or tag count != ceil(n/s):
// InvalidEncryptedFileFormat; per chunk its tag text: Base64Decoding unless 16
// bytes], authentication (InvalidPassword). Nothing is returned on failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace brenik::crypto {

Result<Bytes> decrypt_aes_gcm(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                              std::string_view tag_b64);
Result<Bytes> decrypt_chacha20poly1305(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                       std::string_view tag_b64);

Result<Bytes> decrypt_streaming_aes_gcm(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                        const std::vector<std::string>& chunk_tags, std::int32_t chunk_size);
Result<Bytes> decrypt_streaming_chacha20poly1305(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                                 const std::vector<std::string>& chunk_tags,
                                                 std::int32_t chunk_size);

}  // namespace brenik::crypto
