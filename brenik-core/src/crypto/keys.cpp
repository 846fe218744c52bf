#include "crypto/keys.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include "crypto/random.hpp"

namespace brenik::crypto {

Result<Bytes> derive_key_argon2id(ByteView password, ByteView salt) {
    if (salt.size() != SALT_SIZE) return BrenikError::Kind::KeyDerivation;
    // argon2_context takes non-const pointers; hand it private copies.
    Bytes pwd(password.begin(), password.end());
    Bytes salt_copy(salt.begin(), salt.end());
    Bytes out(KEY_SIZE, 0);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    ctx.pwd = pwd.empty() ? nullptr : pwd.data();
    ctx.pwdlen = static_cast<uint32_t>(pwd.size());
    ctx.salt = salt_copy.data();
    ctx.saltlen = static_cast<uint32_t>(salt_copy.size());
    ctx.t_cost = ARGON2_PASSES;
    ctx.m_cost = ARGON2_MEMORY_KIB;
    ctx.lanes = ARGON2_LANES;
    ctx.threads = 1;  // same output as 2 threads; the core starts no threads
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return BrenikError::Kind::KeyDerivation;
    return out;
}

Result<Bytes> derive_key_pbkdf2(ByteView password, ByteView salt) {
    if (salt.size() != SALT_SIZE) return BrenikError::Kind::KeyDerivation;
    static const char empty = 0;
    const char* pass = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    Bytes out(KEY_SIZE, 0);
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(PBKDF2_ITERATIONS), EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        return BrenikError::Kind::KeyDerivation;
    }
    return out;
}

}  // namespace brenik::crypto
