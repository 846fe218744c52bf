/*
 * Turns a password and a salt into a secret key with Argon2id or PBKDF2-HMAC-SHA256. The two
 * derive_key functions insist on the fixed salt size and supply the fixed parameters, then hand
 * over to the general forms. Those check that the lengths fit the narrower integers of the C
 * libraries, derive straight into a Secret and turn a library failure into KeyDerivation.
 */
#include "crypto/keys.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include <climits>

#include "crypto/random.hpp"

namespace brenik::crypto {

Result<Secret> argon2id_raw(ByteView password, ByteView salt, ByteView secret, ByteView associated_data,
                           const Argon2idParams& params) {
    // Argon2 holds lengths in 32 bits. Without this check the casts below would cut a password of
    // 2^32 + 1 bytes down to its first byte.
    if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX || secret.size() > UINT32_MAX ||
        associated_data.size() > UINT32_MAX) {
        return BrenikError::Kind::KeyDerivation;
    }
    // argon2_context takes non-const pointers; hand it private copies (wiped when freed;
    // Argon2 also clears the password copy itself as soon as it has hashed it).
    Secret pwd(password);
    Bytes salt_copy(salt.begin(), salt.end());
    Secret secret_copy(secret);
    Bytes ad_copy(associated_data.begin(), associated_data.end());
    Secret out(params.output_length);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    // Argon2 accepts a null pointer only together with a zero length, so empty inputs are passed
    // as that pair.
    ctx.pwd = pwd.empty() ? nullptr : pwd.data();
    ctx.pwdlen = static_cast<uint32_t>(pwd.size());
    ctx.salt = salt_copy.empty() ? nullptr : salt_copy.data();
    ctx.saltlen = static_cast<uint32_t>(salt_copy.size());
    ctx.secret = secret_copy.empty() ? nullptr : secret_copy.data();
    ctx.secretlen = static_cast<uint32_t>(secret_copy.size());
    ctx.ad = ad_copy.empty() ? nullptr : ad_copy.data();
    ctx.adlen = static_cast<uint32_t>(ad_copy.size());
    ctx.t_cost = params.passes;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.lanes;
    ctx.threads = 1;  // same output as one thread per lane; the core starts no threads
    ctx.version = ARGON2_VERSION_13;
    // Both flags make Argon2 overwrite its inputs, so pwd and secret_copy cannot serve a second
    // run.
    ctx.flags = ARGON2_FLAG_CLEAR_PASSWORD | ARGON2_FLAG_CLEAR_SECRET;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return BrenikError::Kind::KeyDerivation;
    return out;
}

Result<Secret> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                 std::size_t output_length) {
    // OpenSSL takes these values as int, and anything above INT_MAX would not survive the casts
    // below.
    if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations == 0 || iterations > INT_MAX ||
        output_length > INT_MAX) {
        return BrenikError::Kind::KeyDerivation;
    }
    // An empty view may carry a null pointer. A real byte with length 0 gives OpenSSL a valid
    // address and adds nothing to the input.
    static const char empty = 0;
    static const unsigned char empty_salt = 0;
    const char* pass = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    Secret out(output_length);
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.empty() ? &empty_salt : salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        return BrenikError::Kind::KeyDerivation;
    }
    return out;
}

Result<Secret> derive_key_argon2id(ByteView password, ByteView salt) {
    if (salt.size() != SALT_SIZE) return BrenikError::Kind::KeyDerivation;
    return argon2id_raw(password, salt, {}, {}, Argon2idParams{});
}

Result<Secret> derive_key_pbkdf2(ByteView password, ByteView salt) {
    if (salt.size() != SALT_SIZE) return BrenikError::Kind::KeyDerivation;
    return pbkdf2_hmac_sha256(password, salt, PBKDF2_ITERATIONS, KEY_SIZE);
}

}  // namespace brenik::crypto
