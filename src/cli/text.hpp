// Small text helpers of the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel_vault::cli {

// Unicode case mapping of UTF-8 text ("AES" -> "aes", "ÄES" -> "äes", "ß" -> "SS");
// ill-formed bytes are kept as they are. (Decoding is the core's UTF-8 codec.)
std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

// Writes one progress line (with its line end) to standard output.
void say(const std::string& line);

}  // namespace vantorel_vault::cli
