/*
 * Checks, repairs and cuts UTF-8 text by stepping from one sequence to the next. sequence_length
 * judges a single sequence, and the public functions differ in what they do when it returns 0:
 * is_valid_utf8 stops, utf8_lossy writes a replacement character, and utf8_prefix counts one byte
 * as one character. The second-byte ranges appear in both helpers and have to stay the same in
 * both.
 */
#include "cli/utf8_text.hpp"

#include <cstdint>

namespace vantorel_vault::cli {
namespace {

// Length of the well-formed sequence starting at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
    // A plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Lead bytes that land here are stray continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1,
        // which could only start overlong forms, and 0xF5 and above.
        return 0;
    }
    // This comes before the later bytes are read, so a sequence cut off by the end of the text is
    // refused without reading past it.
    if (pos + length > s.size()) return 0;
    // For E0 80 80 the second byte is below 0xA0, so the overlong form is refused here although
    // both trailing bytes look like continuations.
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Bytes of the maximal ill-formed subpart at `pos` (at least 1), replaced by one U+FFFD.
std::size_t maximal_invalid_prefix(std::string_view s, std::size_t pos) {
    const auto lead = static_cast<std::uint8_t>(s[pos]);
    std::size_t expected;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    while (n < expected && pos + n < s.size()) {
        const auto next = static_cast<std::uint8_t>(s[pos + n]);
        // For E2 82 41 the 82 fits and the 41 does not, so the result is 2: one replacement
        // character, and the letter A survives. For ED A0 80 the A0 exceeds 0x9F, so the result is
        // 1 and each of the three bytes is replaced separately.
        const bool fits = n == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
        if (!fits) break;
        ++n;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t n = sequence_length(bytes, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t n = sequence_length(bytes, pos);
        if (n != 0) {
            out.append(bytes.substr(pos, n));
            pos += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // The result is at least 1, so the loop moves on after ill-formed input as well.
            pos += maximal_invalid_prefix(bytes, pos);
        }
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        const std::size_t n = sequence_length(text, pos);
        // The cut falls between whole sequences: two characters of "aéb" take 1 + 2 = 3 bytes.
        // Ill-formed bytes are copied unchanged.
        pos += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, pos));
}

}  // namespace vantorel_vault::cli
