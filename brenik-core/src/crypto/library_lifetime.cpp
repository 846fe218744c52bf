#include "crypto/library_lifetime.hpp"

#include <openssl/crypto.h>

namespace brenik {

void keep_crypto_library_until_exit() {
    // Only the first initialisation decides whether the exit handler is registered.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace brenik
