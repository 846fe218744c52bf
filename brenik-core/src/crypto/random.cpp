/*
 * Fills buffers from OpenSSL's generator and shapes them into salts, nonces, keys and passwords.
 * The values all come through fill_random, which either fills the whole buffer or ends the
 * process, so callers have no error to check.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brenik::crypto {
namespace {

// A failing system random source is not something to work around.
void fill_random(void* buffer, std::size_t size) {
    if (size == 0) return;
    if (RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1) {
        std::fputs("fatal: the secure random generator failed\n", stderr);
        std::abort();
    }
}

Bytes random_bytes(std::size_t size) {
    Bytes out(size, 0);
    fill_random(out.data(), out.size());
    return out;
}

// Unbiased index below bound from 32-bit draws (rejection sampling).
std::uint32_t uniform_below(std::uint32_t bound) {
    const std::uint64_t range = std::uint64_t{1} << 32;
    // The largest multiple of bound up to 2^32. Draws from there on would favour the small
    // remainders: with a bound of 10 the limit is 4294967290, and the six draws above it are
    // repeated. A bound of 64 divides 2^32, so no draw is rejected. The bound must not be zero.
    const std::uint64_t limit = range - range % bound;
    for (;;) {
        std::uint32_t draw;
        fill_random(&draw, sizeof draw);
        if (draw < limit) return draw % bound;
    }
}

}  // namespace

Bytes generate_salt() { return random_bytes(SALT_SIZE); }
Bytes generate_nonce_aes() { return random_bytes(NONCE_SIZE); }
Bytes generate_nonce_chacha() { return random_bytes(NONCE_SIZE); }
Secret generate_symmetric_key() {
    Secret key(KEY_SIZE);
    fill_random(key.data(), key.size());
    return key;
}

Secret generate_password() {
    const std::uint32_t alphabet_size = static_cast<std::uint32_t>(std::strlen(PASSWORD_ALPHABET));
    Secret password(GENERATED_PASSWORD_LENGTH);
    for (std::size_t i = 0; i < password.size(); ++i) {
        password.data()[i] = static_cast<std::uint8_t>(PASSWORD_ALPHABET[uniform_below(alphabet_size)]);
    }
    return password;
}

}  // namespace brenik::crypto
