// The one UTF-8 codec: strict decoding, and a named entry point for each way callers
// treat text that is not valid UTF-8 or that must not reach a terminal or a file name raw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenik {

// One step of decoding at a position. A valid sequence gives its code point; an invalid
// one gives the length of its "maximal subpart" (at least 1 byte), the unit that is
// replaced by one U+FFFD.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. `pos` < size.
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(char32_t code_point, std::string& out);

bool is_valid_utf8(std::string_view text);

// Each maximal invalid subpart becomes U+FFFD (the "lossy" text form of a path or a
// reader name).
std::string lossy_utf8(std::string_view text);

// The first `count` code points (each invalid subpart counts as one), all of it when shorter.
std::string utf8_prefix(std::string_view text, std::size_t count);

// Length in bytes of the Unicode White_Space character at `pos`, 0 when there is none.
std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos);

// C0 controls, DEL, C1 controls and the bidirectional formatting characters: what lets
// a text move a terminal's cursor, recolour it, or reorder how a name is displayed.
bool is_unsafe_control(char32_t code_point);
bool has_unsafe_controls(std::string_view text);
// Text for a terminal: each unsafe control written as an escape ("\x1b", "\x7f",
// "\u0085", "\u202e") and each invalid byte as "\xNN"; everything else unchanged.
std::string escape_unsafe_controls(std::string_view text);

}  // namespace brenik
