#include "cli/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>

namespace vantorel_vault::cli {
namespace {

// Length of the UTF-8 sequence a lead byte announces (1 for anything unexpected).
std::size_t sequence_length(std::uint8_t lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

bool decode(std::string_view text, std::size_t pos, std::size_t length, char32_t& code_point) {
    if (pos + length > text.size()) return false;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    if (length == 1) {
        code_point = byte(0);
        return byte(0) < 0x80;
    }
    code_point = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return false;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return true;
}

void encode(char32_t cp, std::string& out) {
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

// The C.UTF-8 locale carries the Unicode case mappings without touching the process locale.
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

static std::string map_case(std::string_view text, bool upper) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[pos]));
        char32_t cp = 0;
        if (!decode(text, pos, length, cp)) {
            out.push_back(text[pos]);
            ++pos;
            continue;
        }
        if (cp < 0x80) {
            char c = static_cast<char>(cp);
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
            out.push_back(c);
        } else if (unicode_locale() != nullptr) {
            const auto wide = static_cast<wint_t>(cp);
            encode(static_cast<char32_t>(upper ? towupper_l(wide, unicode_locale())
                                               : towlower_l(wide, unicode_locale())),
                   out);
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

std::string unicode_lowercase(std::string_view text) { return map_case(text, false); }
std::string unicode_uppercase(std::string_view text) { return map_case(text, true); }

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        pos += sequence_length(static_cast<std::uint8_t>(text[pos]));
    }
    return std::string(text.substr(0, std::min(pos, text.size())));
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace vantorel_vault::cli
