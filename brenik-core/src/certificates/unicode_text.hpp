// UTF-8 helpers for certificate texts and reader names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenik::certificates {

bool is_valid_utf8(std::string_view text);
// Bytes as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string utf8_lossy(const std::string& bytes);
// Length in bytes of the Unicode White_Space character at `pos`, 0 when none.
std::size_t whitespace_length(std::string_view text, std::size_t pos);

}  // namespace brenik::certificates
