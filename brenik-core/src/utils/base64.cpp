/*
 * Converts bytes to Base64 text and back, with a reverse table built from the alphabet at compile
 * time. Both directions work on groups, three bytes against four characters, through a 24-bit
 * value whose highest bits come first. Encoding ends in the appending function, while decoding
 * stops at the first fault with one error kind.
 */
#include "utils/base64.hpp"

#include <array>

namespace brenik {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

void base64_encode_append(ByteView data, std::string& out) {
    const std::size_t n = data.size();
    const std::size_t start = out.size();
    // Grows out once to its exact final size and keeps what it already holds. p must be taken
    // after this, since the resize may move the buffer.
    out.resize(start + static_cast<std::size_t>(base64_encoded_length(n)));
    char* p = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        // A single byte 0x4D gives v = 0x4D0000, whose top sextets are 19 and 16, so the text is
        // TQ==.
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
}

std::string base64_encode(ByteView data) {
    std::string out;
    base64_encode_append(data, out);
    return out;
}

std::string base64_encode(std::string_view data) { return base64_encode(as_bytes(data)); }

Result<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return BrenikError::Kind::Base64Decoding;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t groups = text.size() / 4;
    for (std::size_t g = 0; g < groups; ++g) {
        const bool last = g + 1 == groups;
        const std::size_t pad = last ? padding : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[g * 4 + k]);
            std::int8_t d;
            // With pad 2 this covers k = 2 and 3. In A=== the '=' at k = 1 goes to the table
            // instead, which holds -1 for it.
            if (k >= 4 - pad) {
                if (c != '=') return BrenikError::Kind::Base64Decoding;
                d = 0;
            } else {
                d = kDecode[c];
                if (d < 0) return BrenikError::Kind::Base64Decoding;  // includes '=' out of place
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad == 2) {
            // TR== gives v = 0x4D1000, so it is refused, although its first byte is the same as
            // that of TQ==.
            if ((v & 0xFFFF) != 0) return BrenikError::Kind::Base64Decoding;  // non-zero unused bits
        } else {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            if (pad == 1) {
                if ((v & 0xFF) != 0) return BrenikError::Kind::Base64Decoding;
            } else {
                out.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }
    return out;
}

}  // namespace brenik
