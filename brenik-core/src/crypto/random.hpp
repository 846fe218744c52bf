// Fresh random material for documents: salts, nonces, content keys, passwords.
// All come from OpenSSL's per-thread DRBG (seeded by the kernel); if that ever
// fails the process aborts rather than hand out weak or partial values.
#pragma once

#include <string>

#include "utils/bytes.hpp"
#include "utils/secret.hpp"

namespace brenik::crypto {

inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t GENERATED_PASSWORD_LENGTH = 14;
// Upper-case, lower-case, digits, '!' and '@': 64 characters.
inline constexpr const char* PASSWORD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@";

Bytes generate_salt();           // 16 bytes
Bytes generate_nonce_aes();      // 12 bytes
Bytes generate_nonce_chacha();   // 12 bytes (same operation as the AES one)
Secret generate_symmetric_key();  // 32 bytes
Secret generate_password();        // 14 characters of PASSWORD_ALPHABET, uniformly chosen

}  // namespace brenik::crypto
