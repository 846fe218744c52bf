#include "utils/utf8.hpp"

#include <cstdint>

namespace brenik {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;           // no overlong forms
        if (c == 0xED) hi = 0x9F;           // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;           // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = valid_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = valid_sequence_length(text, i);
        if (len > 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        // Skip the longest prefix of a would-be sequence (the "maximal subpart"), then one U+FFFD.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t skip = 1;
        std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (want > 1 && c <= 0xF4) {
            unsigned char lo = 0x80, hi = 0xBF;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
            if (i + 1 < text.size()) {
                const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
                if (c1 >= lo && c1 <= hi) {
                    skip = 2;
                    while (skip < want && i + skip < text.size() &&
                           (static_cast<unsigned char>(text[i + skip]) & 0xC0) == 0x80) {
                        ++skip;
                    }
                }
            }
        }
        out += "\xEF\xBF\xBD";
        i += skip;
    }
    return out;
}

}  // namespace brenik
