// Strict UTF-8 checks for text that reaches the user or the key derivation as text.
#pragma once

#include <string>
#include <string_view>

namespace vantorel_vault::cli {

// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, for showing paths.
std::string utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when shorter).
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace vantorel_vault::cli
