/*
 * Opens messages held in memory, either under a single tag or as chunks with one tag each. The
 * public functions only choose the cipher; decrypt_whole and decrypt_chunked do the work through
 * an AeadContext. Plaintext collects in a local buffer that is returned only once the last check
 * has passed.
 */
#include "crypto/decryption.hpp"

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "models/brenik_crypto_config.hpp"
#include "utils/base64.hpp"

namespace brenik::crypto {
namespace {

// Decodes a Base64 text that must hold exactly `size` bytes.
Result<Bytes> decode_exact(std::string_view text, std::size_t size) {
    BRENIK_TRY(Bytes bytes, base64_decode(text));
    // A wrong length counts as a decoding error. The check matters for tags, since finish_open()
    // reads 16 bytes through a bare pointer.
    if (bytes.size() != size) return BrenikError::Kind::Base64Decoding;
    return bytes;
}

Result<Bytes> decrypt_whole(Cipher cipher, ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                            std::string_view tag_b64) {
    BRENIK_TRY(AeadContext aead, AeadContext::create(cipher, key));
    BRENIK_TRY(Bytes nonce, decode_exact(nonce_b64, NONCE_SIZE));
    BRENIK_TRY(Bytes tag, decode_exact(tag_b64, TAG_SIZE));
    Bytes plaintext(ciphertext.size());
    if (!aead.begin_open(nonce).ok() || !aead.update(ciphertext.data(), plaintext.data(), ciphertext.size()).ok() ||
        !aead.finish_open(tag.data())) {
        // A wrong key and altered ciphertext both show up as a tag mismatch, so they share this
        // error.
        return BrenikError::Kind::InvalidPassword;
    }
    return plaintext;
}

Result<Bytes> decrypt_chunked(Cipher cipher, ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                              const std::vector<std::string>& chunk_tags, std::int32_t chunk_size) {
    BRENIK_TRY(AeadContext aead, AeadContext::create(cipher, key));
    BRENIK_TRY(Bytes base, decode_exact(nonce_b64, NONCE_SIZE));
    // Must come before the cast and the division: a negative size would turn into a huge unsigned
    // one, and zero would divide by zero.
    if (chunk_size <= 0) return BrenikError::Kind::InvalidEncryptedFileFormat;
    const std::uint64_t s = static_cast<std::uint64_t>(chunk_size);
    const std::uint64_t n = ciphertext.size();
    // Rounds up: n = 10 and s = 4 give 13 / 4 = 3 chunks, of 4, 4 and 2 bytes. Empty ciphertext
    // gives 0 and so needs an empty tag list.
    const std::uint64_t chunks = (n + s - 1) / s;
    // Also keeps chunk_tags[i] within range in the loop.
    if (chunk_tags.size() != chunks) return BrenikError::Kind::InvalidEncryptedFileFormat;
    Bytes plaintext(n);
    for (std::uint64_t i = 0; i < chunks; ++i) {
        BRENIK_TRY(Bytes tag, decode_exact(chunk_tags[i], TAG_SIZE));
        const std::uint64_t begin = i * s;
        const std::uint64_t len = std::min(s, n - begin);
        // Each chunk is a message of its own, with a nonce derived from the base nonce and its
        // index, so a chunk moved to another position does not authenticate.
        const Bytes nonce = calculate_chunk_nonce_bytes(base, static_cast<std::uint32_t>(i));
        if (!aead.begin_open(nonce).ok() ||
            !aead.update(ciphertext.data() + begin, plaintext.data() + begin, len).ok() ||
            !aead.finish_open(tag.data())) {
            return BrenikError::Kind::InvalidPassword;
        }
    }
    return plaintext;
}

}  // namespace

Result<Bytes> decrypt_aes_gcm(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                              std::string_view tag_b64) {
    return decrypt_whole(Cipher::AesGcm, ciphertext, key, nonce_b64, tag_b64);
}

Result<Bytes> decrypt_chacha20poly1305(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                       std::string_view tag_b64) {
    return decrypt_whole(Cipher::ChaCha20Poly1305, ciphertext, key, nonce_b64, tag_b64);
}

// chunk_tags follows the order of the chunks in ciphertext; every chunk but the last is exactly
// chunk_size bytes.
Result<Bytes> decrypt_streaming_aes_gcm(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                        const std::vector<std::string>& chunk_tags, std::int32_t chunk_size) {
    return decrypt_chunked(Cipher::AesGcm, ciphertext, key, nonce_b64, chunk_tags, chunk_size);
}

Result<Bytes> decrypt_streaming_chacha20poly1305(ByteView ciphertext, ByteView key, std::string_view nonce_b64,
                                                 const std::vector<std::string>& chunk_tags,
                                                 std::int32_t chunk_size) {
    return decrypt_chunked(Cipher::ChaCha20Poly1305, ciphertext, key, nonce_b64, chunk_tags, chunk_size);
}

}  // namespace brenik::crypto
