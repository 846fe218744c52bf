// Sealing held in memory: whole (one nonce, one tag) or in chunks (one base
// nonce, a tag per chunk). Large files go through crypto/document_stream.hpp,
// which seals chunk by chunk without holding the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace brenik::crypto {

struct EncryptionResult {
    Bytes ciphertext;   // as long as the plaintext, without the tag
    std::string nonce;  // Base64 of 12 bytes
    std::string tag;    // Base64 of 16 bytes
};

struct StreamingEncryptionResult {
    Bytes ciphertext;                     // chunk ciphertexts concatenated, no tags
    std::string nonce;                    // Base64 of the 12-byte base nonce
    std::vector<std::string> chunk_tags;  // Base64 tag of each chunk, in order
};

// KeyDerivation (key not 32 bytes) or EncryptionFailed.
Result<EncryptionResult> encrypt_aes_gcm(ByteView plaintext, ByteView key);
Result<EncryptionResult> encrypt_chacha20poly1305(ByteView plaintext, ByteView key);

// Chunk i under calculate_chunk_nonce_bytes(base, i). A chunk size of 0 gives
// EncryptionFailed. KeyDerivation (key not 32 bytes) or EncryptionFailed.
Result<StreamingEncryptionResult> encrypt_streaming_aes_gcm(ByteView plaintext, ByteView key,
                                                            std::uint64_t chunk_size);
Result<StreamingEncryptionResult> encrypt_streaming_chacha20poly1305(ByteView plaintext, ByteView key,
                                                                     std::uint64_t chunk_size);

}  // namespace brenik::crypto
