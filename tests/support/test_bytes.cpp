/*
 * Turns hex text into bytes and back, and makes filler that depends on nothing but size and seed,
 * so a failing test meets the same input again. The text filler is the byte filler unchanged, NUL
 * bytes included.
 */
#include "support/test_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace brenik::test {

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        // Throws std::invalid_argument when a pair does not start like a number.
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string to_hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    Bytes out(size);
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::uint8_t word[8];
        for (std::size_t k = 0; k < 8; ++k) word[k] = static_cast<std::uint8_t>(v >> (8 * k));
        // The last word is cut to fit: size 10 copies 8 bytes, then 2.
        std::memcpy(out.data() + i, word, std::min<std::size_t>(8, size - i));
    }
    return out;
}

std::string pseudo_random_text(std::size_t size, std::uint32_t seed) {
    const Bytes bytes = pseudo_random_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace brenik::test
