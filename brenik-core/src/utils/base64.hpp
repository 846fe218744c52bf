// Standard Base64 ("+/" alphabet, "=" padding) with a strict decoder: only the
// canonical encoding of some byte string is accepted (length a multiple of 4,
// exactly the padding needed, no blanks or line breaks, zero unused low bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace brenik {

std::string base64_encode(ByteView data);
std::string base64_encode(std::string_view data);

// Appends the encoding of data to out (used to stream large contents in pieces
// whose length is a multiple of 3).
void base64_encode_append(ByteView data, std::string& out);

// Characters needed to encode n bytes: 4 * ceil(n / 3).
constexpr std::uint64_t base64_encoded_length(std::uint64_t n) { return (n + 2) / 3 * 4; }

// Base64Decoding for anything that is not canonical Base64.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace brenik
