#include "utils/secret.hpp"

#include <openssl/crypto.h>

namespace brenik {

void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

namespace {

// Every vector register is caller-saved, so these functions may zero them all: nothing the
// caller holds lives there across the call.
#if defined(__x86_64__)
#define BRENIK_VZERO(r) "vpxord %%" #r ", %%" #r ", %%" #r "\n\t"
#define BRENIK_ZERO(r) "pxor %%" #r ", %%" #r "\n\t"
[[gnu::noinline, gnu::target("avx512f")]] void zero_avx512_registers() {
    __asm__ __volatile__(BRENIK_VZERO(zmm16) BRENIK_VZERO(zmm17) BRENIK_VZERO(zmm18) BRENIK_VZERO(zmm19)
                         BRENIK_VZERO(zmm20) BRENIK_VZERO(zmm21) BRENIK_VZERO(zmm22) BRENIK_VZERO(zmm23)
                         BRENIK_VZERO(zmm24) BRENIK_VZERO(zmm25) BRENIK_VZERO(zmm26) BRENIK_VZERO(zmm27)
                         BRENIK_VZERO(zmm28) BRENIK_VZERO(zmm29) BRENIK_VZERO(zmm30) BRENIK_VZERO(zmm31) ::: "memory");
}
[[gnu::noinline, gnu::target("avx")]] void zero_avx_registers() { __asm__ __volatile__("vzeroall" ::: "memory"); }
[[gnu::noinline]] void zero_sse_registers() {
    __asm__ __volatile__(BRENIK_ZERO(xmm0) BRENIK_ZERO(xmm1) BRENIK_ZERO(xmm2) BRENIK_ZERO(xmm3)
                         BRENIK_ZERO(xmm4) BRENIK_ZERO(xmm5) BRENIK_ZERO(xmm6) BRENIK_ZERO(xmm7)
                         BRENIK_ZERO(xmm8) BRENIK_ZERO(xmm9) BRENIK_ZERO(xmm10) BRENIK_ZERO(xmm11)
                         BRENIK_ZERO(xmm12) BRENIK_ZERO(xmm13) BRENIK_ZERO(xmm14) BRENIK_ZERO(xmm15) ::: "memory");
}
#undef BRENIK_VZERO
#undef BRENIK_ZERO
#endif

// The copy routines of the C library move secrets through vector registers, which keep
// them until overwritten; the next lazily bound call would save them on the stack again.
void wipe_vector_registers() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) zero_avx512_registers();
    if (__builtin_cpu_supports("avx"))
        zero_avx_registers();
    else
        zero_sse_registers();
#endif
}

}  // namespace

[[gnu::noinline]] void wipe_stack_below() {
    wipe_vector_registers();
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
