// Password keys with fixed parameters (the numbers a header records are only
// informative): Argon2id v0x13, 4096 KiB, 32 passes, 2 lanes; PBKDF2-HMAC-SHA256
// with 1000000 iterations. Both give 32 bytes and need a salt of exactly 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/bytes.hpp"
#include "utils/result.hpp"
#include "utils/secret.hpp"

namespace brenik::crypto {

inline constexpr unsigned ARGON2_MEMORY_KIB = 4096;
inline constexpr unsigned ARGON2_PASSES = 32;
inline constexpr unsigned ARGON2_LANES = 2;
inline constexpr unsigned PBKDF2_ITERATIONS = 1000000;

// General forms behind the two derivations (also what the published test
// vectors exercise). KeyDerivation when the computation fails.
struct Argon2idParams {
    std::uint32_t memory_kib = ARGON2_MEMORY_KIB;
    std::uint32_t passes = ARGON2_PASSES;
    std::uint32_t lanes = ARGON2_LANES;
    std::uint32_t output_length = 32;
};
Result<Secret> argon2id_raw(ByteView password, ByteView salt, ByteView secret, ByteView associated_data,
                           const Argon2idParams& params);
Result<Secret> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                 std::size_t output_length);

// KeyDerivation when the salt is not 16 bytes or Argon2 fails.
Result<Secret> derive_key_argon2id(ByteView password, ByteView salt);
// KeyDerivation when the salt is not 16 bytes.
Result<Secret> derive_key_pbkdf2(ByteView password, ByteView salt);

}  // namespace brenik::crypto
