/*
 * Seals a plaintext held in memory with AES-GCM or ChaCha20-Poly1305 and returns the ciphertext
 * apart from its tags. The public functions only pick the cipher: encrypt_whole seals everything
 * under one nonce, while encrypt_chunked reuses one context to seal slices that each get their own
 * nonce and tag. In both, begin_seal, update and finish_seal must succeed in that order, and a
 * failure at any step drops the partly written result.
 */
#include "crypto/encryption.hpp"

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "models/brenik_crypto_config.hpp"
#include "utils/base64.hpp"

namespace brenik::crypto {
namespace {

Result<EncryptionResult> encrypt_whole(Cipher cipher, ByteView plaintext, ByteView key) {
    BRENIK_TRY(AeadContext aead, AeadContext::create(cipher, key));
    const Bytes nonce = cipher == Cipher::AesGcm ? generate_nonce_aes() : generate_nonce_chacha();
    EncryptionResult result;
    result.ciphertext.resize(plaintext.size());
    std::uint8_t tag[TAG_SIZE];
    if (!aead.begin_seal(nonce).ok() ||
        !aead.update(plaintext.data(), result.ciphertext.data(), plaintext.size()).ok() ||
        !aead.finish_seal(tag).ok()) {
        return BrenikError::Kind::EncryptionFailed;
    }
    result.nonce = base64_encode(nonce);
    result.tag = base64_encode(ByteView(tag, TAG_SIZE));
    return result;
}

Result<StreamingEncryptionResult> encrypt_chunked(Cipher cipher, ByteView plaintext, ByteView key,
                                                  std::uint64_t chunk_size) {
    BRENIK_TRY(AeadContext aead, AeadContext::create(cipher, key));
    if (chunk_size == 0) return BrenikError::Kind::EncryptionFailed;
    const Bytes base = cipher == Cipher::AesGcm ? generate_nonce_aes() : generate_nonce_chacha();
    StreamingEncryptionResult result;
    // Only the base is recorded: the nonce of chunk i follows from it and from the tag's position
    // in chunk_tags.
    result.nonce = base64_encode(base);
    result.ciphertext.resize(plaintext.size());
    const std::uint64_t n = plaintext.size();
    // Written so that a chunk size near the type's limit cannot wrap the count to zero.
    const std::uint64_t chunks = n / chunk_size + (n % chunk_size != 0 ? 1 : 0);
    // Exactly 2^32 chunks still pass, because the highest index is then 2^32 - 1 and survives the
    // cast below.
    if (chunks > std::uint64_t{1} << 32) return BrenikError::Kind::EncryptionFailed;  // indexes are 32-bit
    result.chunk_tags.reserve(chunks);
    // An empty plaintext gives zero chunks, so the result then holds a nonce but no tags.
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const std::uint64_t begin = i * chunk_size;
        // The last chunk takes what remains: 10 bytes in chunks of 4 make 10 / 4 + 1 = 3 chunks,
        // starting at 0, 4 and 8 with lengths 4, 4 and 2.
        const std::uint64_t len = std::min(chunk_size, n - begin);
        const Bytes nonce = calculate_chunk_nonce_bytes(base, static_cast<std::uint32_t>(i));
        std::uint8_t tag[TAG_SIZE];
        if (!aead.begin_seal(nonce).ok() ||
            !aead.update(plaintext.data() + begin, result.ciphertext.data() + begin, len).ok() ||
            !aead.finish_seal(tag).ok()) {
            return BrenikError::Kind::EncryptionFailed;
        }
        result.chunk_tags.push_back(base64_encode(ByteView(tag, TAG_SIZE)));
    }
    return result;
}

}  // namespace

Result<EncryptionResult> encrypt_aes_gcm(ByteView plaintext, ByteView key) {
    return encrypt_whole(Cipher::AesGcm, plaintext, key);
}

Result<EncryptionResult> encrypt_chacha20poly1305(ByteView plaintext, ByteView key) {
    return encrypt_whole(Cipher::ChaCha20Poly1305, plaintext, key);
}

Result<StreamingEncryptionResult> encrypt_streaming_aes_gcm(ByteView plaintext, ByteView key,
                                                            std::uint64_t chunk_size) {
    return encrypt_chunked(Cipher::AesGcm, plaintext, key, chunk_size);
}

Result<StreamingEncryptionResult> encrypt_streaming_chacha20poly1305(ByteView plaintext, ByteView key,
                                                                     std::uint64_t chunk_size) {
    return encrypt_chunked(Cipher::ChaCha20Poly1305, plaintext, key, chunk_size);
}

}  // namespace brenik::crypto
