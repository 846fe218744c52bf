/*
 * Maps the case of UTF-8 text and decides which stream carries messages. Both case functions share
 * map_case, which goes through the text one decoded step at a time and picks the first rule that
 * fits: ill-formed bytes, a mapping to several characters, ASCII, then the locale's tables. The
 * message functions share one flag, set by keep_standard_output_for and read through
 * message_stream each time a line is said.
 */
#include "cli/text.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cstdio>

#include "utils/utf8.hpp"

namespace vantorel_vault::cli {
namespace {

// The C.UTF-8 locale carries the Unicode case mappings without touching the process locale.
locale_t unicode_locale() {
    // Created on the first call and kept for the life of the process. It is null where the system
    // has no such locale, so callers must test it before use.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// The mappings to several characters that the one-to-one tables lack, where they can
// change how a name compares: "ARGON2İD" must not pass as argon2id, and a ligature
// spells the same mode name as its letters.
const char* full_case_mapping(char32_t cp, bool upper) {
    // U+0130 becomes a plain i followed by the combining dot U+0307, which keeps it distinct from
    // an ASCII i.
    if (!upper) return cp == 0x0130 ? "i\xCC\x87" : nullptr;
    switch (cp) {
        case 0x00DF: return "SS";
        case 0xFB00: return "FF";
        case 0xFB01: return "FI";
        case 0xFB02: return "FL";
        case 0xFB03: return "FFI";
        case 0xFB04: return "FFL";
        case 0xFB05:
        case 0xFB06: return "ST";
        default: return nullptr;
    }
}

}  // namespace

static std::string map_case(std::string_view text, bool upper) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const brenik::Utf8Step step = brenik::decode_utf8_at(text, pos);
        const char32_t cp = step.code_point;
        if (!step.valid) {
            out.append(text.substr(pos, step.length));
        } else if (const char* full = full_case_mapping(cp, upper)) {
            // This must come before the one-to-one tables. With it, a mode spelled with U+FB01 in
            // place of "fi" in "certificate" becomes "CERTIFICATE" in upper case.
            out += full;
        } else if (cp < 0x80) {
            char c = static_cast<char>(cp);
            // ASCII is mapped by arithmetic, so it works even when the locale could not be
            // created.
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
            out.push_back(c);
        } else if (unicode_locale() != nullptr) {
            const auto wide = static_cast<wint_t>(cp);
            brenik::append_utf8(static_cast<char32_t>(upper ? towupper_l(wide, unicode_locale())
                                                           : towlower_l(wide, unicode_locale())),
                                out);
        } else {
            // Without the locale a character beyond ASCII keeps its bytes and its case.
            out.append(text.substr(pos, step.length));
        }
        // The step's length counts input bytes, whatever was written to the output; the loop
        // relies on it being at least 1.
        pos += step.length;
    }
    return out;
}

std::string unicode_lowercase(std::string_view text) { return map_case(text, false); }
std::string unicode_uppercase(std::string_view text) { return map_case(text, true); }

namespace {
bool g_output_is_standard_output = false;
}  // namespace

void keep_standard_output_for(const std::string& output_path) {
    struct stat output {};
    struct stat standard_output {};
    // Device and inode together identify a file, so a different path to the same file is
    // recognized too. If either stat call fails, as for an output that does not exist yet, the
    // flag is false and messages stay on standard output.
    g_output_is_standard_output = ::stat(output_path.c_str(), &output) == 0 && ::fstat(1, &standard_output) == 0 &&
                                  output.st_dev == standard_output.st_dev && output.st_ino == standard_output.st_ino;
}

std::FILE* message_stream() { return g_output_is_standard_output ? stderr : stdout; }

void say(const std::string& line) {
    std::FILE* out = message_stream();
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
}

}  // namespace vantorel_vault::cli
