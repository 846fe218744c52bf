// Hex and reproducible filler bytes for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/bytes.hpp"

namespace brenik::test {

// Hex digits (either case) to bytes; stops at the last whole pair.
Bytes hex(std::string_view text);
std::string to_hex(ByteView bytes);

// Reproducible filler (xorshift64*), quick even in unoptimised sanitizer builds.
Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed);
// The same filler as a std::string.
std::string pseudo_random_text(std::size_t size, std::uint32_t seed = 1);

}  // namespace brenik::test
