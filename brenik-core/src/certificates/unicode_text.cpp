/*
 * Checks, repairs and scans UTF-8 by hand. The validator and the lossy converter apply the same
 * rules, so a change to one belongs in the other: the lead byte sets the sequence length and the
 * smallest code point allowed, and the decoded value is tested after that. The whitespace test
 * only compares bytes and validates nothing.
 */
#include "certificates/unicode_text.hpp"

#include <algorithm>
#include <cstdint>

namespace brenik::certificates {

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        std::size_t need;
        std::uint32_t cp, min;
        if (c < 0x80) { ++i; continue; }
        // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms. The ones
        // that remain are caught by min: E0 80 80 decodes to 0, below 0x800.
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        for (std::size_t j = 1; j <= need; ++j) {
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + j] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += need + 1;
    }
    return true;
}

std::string utf8_lossy(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i < bytes.size()) {
        unsigned char c = s[i];
        // A byte that cannot start a sequence leaves need at 0, which sends it to the replacement
        // branch with a step of one.
        std::size_t need = 0;
        std::uint32_t min = 0;
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { need = 1; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; min = 0x10000; }
        std::uint32_t cp = need == 1 ? c & 0x1F : need == 2 ? c & 0x0F : c & 0x07;
        std::size_t j = 1;
        for (; need && j <= need && i + j < bytes.size(); ++j) {
            if ((s[i + j] & 0xC0) != 0x80) break;
            cp = cp << 6 | (s[i + j] & 0x3F);
        }
        // j is need + 1 only when every continuation byte was there. E2 82 41 stops with j at 2,
        // giving one replacement and then "A"; ED A0 80 is complete but a surrogate, so it steps
        // one byte at a time and gives three replacements.
        if (need && j == need + 1 && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(bytes, i, need + 1);
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            // A truncated sequence is one replacement; an invalid complete one
            // is replaced byte by byte.
            i += (need && j <= need) ? j : 1;
        }
    }
    return out;
}

// Length of a Unicode White_Space character at `pos` (0 when there is none).
std::size_t whitespace_length(std::string_view text, std::size_t pos) {
    // The byte is read without a bounds check, so pos must be below text.size().
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static const char* const kWide[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* wide : kWide) {
        std::string_view w(wide);
        // Near the end substr returns fewer bytes, so a cut-off character compares unequal and
        // nothing past the text is read.
        if (text.substr(pos, w.size()) == w) return w.size();
    }
    return 0;
}

}  // namespace brenik::certificates
