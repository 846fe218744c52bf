// Our own streaming inflater. zlib has no Deflate64 (ZIP method 9): the same format
// with a 64 KiB window, length code 285 meaning 3 + 16 extra bits, and distance
// codes 30 and 31. Plain Deflate is accepted too so the decoder can be checked
// against zlib.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zip/byte_source.hpp"

namespace brenik::zip {

class Inflater {
public:
    enum class Variant { Deflate, Deflate64 };

    Inflater(ByteSource& source, Variant variant);

    // Fills out with up to out.size() bytes; 0 once the final block has ended.
    // Damaged data gives Io.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    static constexpr int kFastBits = 9;
    struct Huffman {
        std::array<std::uint16_t, 16> count{};
        std::array<std::uint16_t, 320> symbol{};
        // Codes of up to kFastBits bits, indexed by the next input bits: symbol | length << 9.
        std::array<std::uint16_t, 1 << kFastBits> fast{};
    };
    enum class State { BlockHeader, Stored, Codes, Done };

    Status need(int bits);
    Status fill();
    Result<std::uint32_t> take(int bits);
    Result<int> decode(const Huffman& h);
    Status start_block();
    Status read_dynamic_tables();
    Status decode_symbol();
    static bool build(Huffman& h, const std::uint8_t* lengths, int n);

    ByteSource& source_;
    Variant variant_;
    std::span<const std::uint8_t> input_;
    std::uint64_t bit_buffer_ = 0;
    int bit_count_ = 0;

    State state_ = State::BlockHeader;
    bool final_block_ = false;
    std::uint32_t stored_left_ = 0;
    Huffman lengths_;
    Huffman distances_;

    std::vector<std::uint8_t> window_;
    std::uint64_t total_out_ = 0;
    std::uint32_t copy_length_ = 0;
    std::uint32_t copy_distance_ = 0;
    std::uint8_t* out_ = nullptr;
    std::size_t out_pos_ = 0;
    std::size_t out_cap_ = 0;
};

}  // namespace brenik::zip
