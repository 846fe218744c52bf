// The two AEADs of the format (AES-256-GCM, ChaCha20-Poly1305; 32-byte key,
// 12-byte nonce, 16-byte tag, never any associated data) behind one small
// reusable context, so the streaming code seals and opens in place without
// allocating per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace brenik::crypto {

enum class Cipher { AesGcm, ChaCha20Poly1305 };

// Header names of the ciphers.
inline constexpr std::string_view CIPHER_NAME_AES_GCM = "AES-GCM_AAD_256";
inline constexpr std::string_view CIPHER_NAME_CHACHA = "CHACHA20-POLY1305";

// Exact (byte for byte) lookup of a header cipher name; none for anything else.
std::optional<Cipher> cipher_from_name(std::string_view name);
std::string_view cipher_name(Cipher cipher);

// One cipher and key, many messages. Each message is begin() with its nonce,
// update() over its bytes in order (in place allowed: out == in), then
// finish_seal() to get the tag or finish_open() to check it.
class AeadContext {
public:
    // KeyDerivation when the key is not 32 bytes.
    static Result<AeadContext> create(Cipher cipher, ByteView key);
    AeadContext(AeadContext&&) noexcept;
    AeadContext& operator=(AeadContext&&) noexcept;
    ~AeadContext();

    // nonce must be 12 bytes (callers check; anything else fails).
    Status begin_seal(ByteView nonce);
    Status begin_open(ByteView nonce);
    // Processes size bytes from in to out; out may equal in.
    Status update(const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    // Writes the 16-byte tag.
    Status finish_seal(std::uint8_t tag[16]);
    // false when the tag does not authenticate the message.
    bool finish_open(const std::uint8_t tag[16]);

    Cipher cipher() const { return cipher_; }

private:
    struct Impl;
    AeadContext(Cipher cipher, std::unique_ptr<Impl> impl);
    Cipher cipher_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brenik::crypto
