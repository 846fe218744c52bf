// Small text helpers of the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel_vault::cli {

// Unicode lower case of UTF-8 text, one code point at a time ("AES" -> "aes",
// "ÄES" -> "äes"); ill-formed bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (all of it when shorter).
std::string utf8_prefix(std::string_view text, std::size_t count);

// Writes one progress line (with its line end) to standard output.
void say(const std::string& line);

}  // namespace vantorel_vault::cli
