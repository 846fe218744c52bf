// UTF-8 checks for texts that come from paths, files and headers.
#pragma once

#include <string>
#include <string_view>

namespace brenik {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Each maximal invalid sequence becomes U+FFFD (the "lossy" text form of a path).
std::string lossy_utf8(std::string_view text);

}  // namespace brenik
