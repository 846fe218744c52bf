// Byte buffers shared by the crypto and format code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brenik {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text (a password, a header) seen as a byte view.
inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace brenik
