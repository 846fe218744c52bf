#include "crypto/chunk_open.hpp"

#include "crypto/aead.hpp"

namespace brenik {
namespace {

Result<Bytes> decrypt_chunk(crypto::Cipher cipher, ByteView chunk, ByteView key, ByteView nonce, ByteView tag) {
    BRENIK_TRY(crypto::AeadContext aead, crypto::AeadContext::create(cipher, key));
    if (nonce.size() != 12) return BrenikError::Kind::InvalidNonce;
    // The last 16 bytes of chunk||tag act as the tag, so a tag of another length
    // shifts the split and simply fails to authenticate.
    const std::size_t joined = chunk.size() + tag.size();
    if (joined < 16) return BrenikError::Kind::DecryptContent;
    Bytes buffer(chunk.begin(), chunk.end());
    buffer.insert(buffer.end(), tag.begin(), tag.end());
    const std::size_t body = joined - 16;
    Bytes plaintext(body);
    if (!aead.begin_open(nonce).ok() || !aead.update(buffer.data(), plaintext.data(), body).ok() ||
        !aead.finish_open(buffer.data() + body)) {
        return BrenikError::Kind::DecryptContent;
    }
    return plaintext;
}

}  // namespace

Result<Bytes> decrypt_chunk_aes_gcm(ByteView chunk, ByteView key, ByteView nonce, ByteView tag) {
    return decrypt_chunk(crypto::Cipher::AesGcm, chunk, key, nonce, tag);
}

Result<Bytes> decrypt_chunk_chacha20(ByteView chunk, ByteView key, ByteView nonce, ByteView tag) {
    return decrypt_chunk(crypto::Cipher::ChaCha20Poly1305, chunk, key, nonce, tag);
}

}  // namespace brenik
