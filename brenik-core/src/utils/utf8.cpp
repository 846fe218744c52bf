/*
 * Decodes and encodes UTF-8 with no state kept between calls. The functions that scan a text
 * advance by the length decode_utf8_at returns, which is at least 1 even for an invalid byte and
 * never reaches past the end, so their loops finish. They differ in what an invalid step means to
 * them: is_valid_utf8 stops, lossy_utf8 replaces it, utf8_prefix counts it, has_unsafe_controls
 * passes over it and escape_unsafe_controls spells out its bytes.
 */
#include "utils/utf8.hpp"

#include <cstdint>
#include <cstdio>

namespace brenik {

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t want;
    char32_t code_point;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall to
    // the last branch, as do stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        want = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        want = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        want = 4;
        code_point = lead & 0x07;
        // F0 80 to F0 8F would encode values below 0x10000, which three bytes already hold.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {};
    }
    std::size_t taken = 1;
    while (taken < want && pos + taken < text.size()) {
        const unsigned char next = byte(pos + taken);
        const bool fits = taken == 1 ? (next >= lo && next <= hi) : (next & 0xC0) == 0x80;
        if (!fits) break;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
        ++taken;
    }
    // taken covers the lead and the continuation bytes that fitted. E2 82 41 gives length 2, so 41
    // is decoded again as a letter of its own.
    if (taken < want) return {0, taken, false};
    return {code_point, want, true};
}

void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    // Only a first guess: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (step.valid) out.append(text, i, step.length);
        else out += "\xEF\xBF\xBD";
        i += step.length;
    }
    return out;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Whole steps are added, so a valid sequence is never cut in two; invalid bytes are copied as
    // they stand.
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) pos += decode_utf8_at(text, pos).length;
    return std::string(text.substr(0, pos));
}

std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid) return 0;
    // U+0085 stored as C2 85 gives 2, while a lone byte 85 is invalid and has already given 0.
    switch (step.code_point) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return step.length;
        default:
            return step.code_point >= 0x2000 && step.code_point <= 0x200A ? step.length : 0;
    }
}

bool is_unsafe_control(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

bool has_unsafe_controls(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (step.valid && is_unsafe_control(step.code_point)) return true;
        i += step.length;
    }
    return false;
}

std::string escape_unsafe_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (!step.valid) {
            for (std::size_t k = 0; k < step.length; ++k) {
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i + k]));
                out += escape;
            }
        } else if (step.code_point < 0x80 && is_unsafe_control(step.code_point)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(step.code_point));
            out += escape;
        } else if (is_unsafe_control(step.code_point)) {
            // Four digits are enough, since the highest code point is_unsafe_control accepts is
            // U+2069.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(step.code_point));
            out += escape;
        } else {
            out.append(text, i, step.length);
        }
        i += step.length;
    }
    return out;
}

}  // namespace brenik
