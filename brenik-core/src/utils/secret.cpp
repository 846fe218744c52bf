#include "utils/secret.hpp"

#include <openssl/crypto.h>

namespace brenik {

void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

[[gnu::noinline]] void wipe_stack_below() {
    // Deeper than any chain of cipher and library calls the key passes through.
    unsigned char area[64 * 1024];
    wipe_memory(area, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

bool Secret::equals(ByteView other) const {
    if (other.size() != size()) return false;
    return CRYPTO_memcmp(data(), other.data(), size()) == 0;
}

bool password_holds_nul(const Secret& password) { return password.text().find('\0') != std::string_view::npos; }

void wipe_text(std::string& text) {
    // The whole capacity: a text that shrank keeps old bytes past its end.
    wipe_memory(text.data(), text.capacity());
    text.clear();
}

}  // namespace brenik
