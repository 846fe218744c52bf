/*
 * Drives OpenSSL's EVP interface for both ciphers. create() stores a copy of the key beside one
 * EVP context, and each begin call restarts that context with the stored key and a new nonce. It
 * also sets the direction that update() then follows, so the finish call has to match the begin
 * call. A moved-from AeadContext has no Impl left and must not be used.
 */
#include "crypto/aead.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>

namespace brenik::crypto {
namespace {

// Fetched once: an implicit fetch on every init would cost more than a small chunk.
const EVP_CIPHER* evp_cipher(Cipher cipher) {
    // A failed fetch stays null for the rest of the process. create() tests for that, so the begin
    // calls use the result unchecked.
    static EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    static EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher == Cipher::AesGcm ? aes : chacha;
}

}  // namespace

std::optional<Cipher> cipher_from_name(std::string_view name) {
    if (name == CIPHER_NAME_AES_GCM) return Cipher::AesGcm;
    if (name == CIPHER_NAME_CHACHA) return Cipher::ChaCha20Poly1305;
    return std::nullopt;
}

std::string_view cipher_name(Cipher cipher) {
    return cipher == Cipher::AesGcm ? CIPHER_NAME_AES_GCM : CIPHER_NAME_CHACHA;
}

// Keeps the key because every begin call hands it to OpenSSL again. The destructor also runs when
// create() fails, where freeing a null ctx does nothing.
struct AeadContext::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    std::array<std::uint8_t, 32> key{};
    bool sealing = true;
    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        // A plain memset just before the memory is released could be optimised away.
        OPENSSL_cleanse(key.data(), key.size());
    }
};

AeadContext::AeadContext(Cipher cipher, std::unique_ptr<Impl> impl) : cipher_(cipher), impl_(std::move(impl)) {}
AeadContext::AeadContext(AeadContext&&) noexcept = default;
AeadContext& AeadContext::operator=(AeadContext&&) noexcept = default;
AeadContext::~AeadContext() = default;

Result<AeadContext> AeadContext::create(Cipher cipher, ByteView key) {
    if (key.size() != 32) return BrenikError::Kind::KeyDerivation;
    auto impl = std::make_unique<Impl>();
    impl->ctx = EVP_CIPHER_CTX_new();
    if (impl->ctx == nullptr || evp_cipher(cipher) == nullptr) return BrenikError::Kind::EncryptionFailed;
    std::copy(key.begin(), key.end(), impl->key.begin());
    return AeadContext(cipher, std::move(impl));
}

Status AeadContext::begin_seal(ByteView nonce) {
    if (nonce.size() != 12) return BrenikError::Kind::InvalidNonce;
    impl_->sealing = true;
    if (EVP_EncryptInit_ex2(impl_->ctx, evp_cipher(cipher_), impl_->key.data(), nonce.data(), nullptr) != 1) {
        return BrenikError::Kind::EncryptionFailed;
    }
    return {};
}

Status AeadContext::begin_open(ByteView nonce) {
    if (nonce.size() != 12) return BrenikError::Kind::InvalidNonce;
    impl_->sealing = false;
    if (EVP_DecryptInit_ex2(impl_->ctx, evp_cipher(cipher_), impl_->key.data(), nonce.data(), nullptr) != 1) {
        return BrenikError::Kind::DecryptContent;
    }
    return {};
}

Status AeadContext::update(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        // EVP lengths are int, so large input goes in steps of 1 GiB: 2.5 GiB takes three calls.
        const int piece = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        int produced = 0;
        const int ok = impl_->sealing ? EVP_EncryptUpdate(impl_->ctx, out, &produced, in, piece)
                                      : EVP_DecryptUpdate(impl_->ctx, out, &produced, in, piece);
        // Both ciphers give one output byte per input byte, which lets out advance in step with
        // in.
        if (ok != 1 || produced != piece) {
            return impl_->sealing ? BrenikError::Kind::EncryptionFailed : BrenikError::Kind::DecryptContent;
        }
        in += piece;
        out += piece;
        size -= static_cast<std::size_t>(piece);
    }
    return {};
}

Status AeadContext::finish_seal(std::uint8_t tag[16]) {
    std::uint8_t scratch[32];
    int produced = 0;
    // The tag can be fetched only after the final call, which itself yields no bytes.
    if (EVP_EncryptFinal_ex(impl_->ctx, scratch, &produced) != 1 || produced != 0 ||
        EVP_CIPHER_CTX_ctrl(impl_->ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) != 1) {
        return BrenikError::Kind::EncryptionFailed;
    }
    return {};
}

// The final call compares the tags, so the expected one must be set first. Until this returns
// true, what update() wrote is unauthenticated.
bool AeadContext::finish_open(const std::uint8_t tag[16]) {
    std::uint8_t scratch[32];
    int produced = 0;
    if (EVP_CIPHER_CTX_ctrl(impl_->ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) != 1) {
        return false;
    }
    return EVP_DecryptFinal_ex(impl_->ctx, scratch, &produced) == 1 && produced == 0;
}

}  // namespace brenik::crypto
