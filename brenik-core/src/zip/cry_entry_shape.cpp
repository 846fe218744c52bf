#include "zip/cry_entry_shape.hpp"

#include <limits>

namespace brenik::zip {

// A .cry is a JSON header and ciphertext. Ciphertext does not compress, and no method stores
// Base64 (six bits a character), in which a whole-form header holds it, in less than 3/4 of its
// length: a real entry decompresses to at most 4/3 of its compressed size, plus what the rest
// of a header gains (names, nonces, tags; a streamed header is at most 200 KiB long, and a
// tiny file's document is nearly all header). Twice the compressed size and 1 MiB leave a
// wide margin, and keep what a hostile entry makes us write near twice the archive's size.
std::uint64_t most_a_cry_entry_holds(std::uint64_t compressed_size) {
    constexpr std::uint64_t kHeaderAllowance = 1u << 20;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    if (compressed_size > (kMost - kHeaderAllowance) / 2) return kMost;
    return 2 * compressed_size + kHeaderAllowance;
}

bool CryOpening::admits(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (opened_) return true;
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
            if (++whitespace_ > kMostWhitespaceBeforeHeader) return false;
            continue;
        }
        if (b != '{' && b != '[') return false;
        opened_ = true;
    }
    return true;
}

}  // namespace brenik::zip
