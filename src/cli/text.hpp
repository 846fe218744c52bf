// Small text helpers of the command line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantorel_vault::cli {

// Unicode case mapping of UTF-8 text ("AES" -> "aes", "ÄES" -> "äes", "ß" -> "SS");
// ill-formed bytes are kept as they are. (Decoding is the core's UTF-8 codec.)
std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

// Writes one progress line (with its line end) to standard output, or to standard error once
// keep_standard_output_for() found the output there.
void say(const std::string& line);

// Where progress lines and prompts go: standard output, or standard error when `output_path`
// names the same file as standard output (`-o /dev/stdout`), so that they never mix with the
// output's data. Call it before the first line is said.
void keep_standard_output_for(const std::string& output_path);
std::FILE* message_stream();

}  // namespace vantorel_vault::cli
