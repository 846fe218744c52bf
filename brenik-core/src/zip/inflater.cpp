/*
 * Decodes Deflate and Deflate64 as a state machine that can pause whenever the caller's buffer is
 * full. read drives it: a block header selects stored bytes or a pair of Huffman tables, and each
 * decoded symbol yields a literal, a pending match or the end of the block. Input passes through a
 * bit buffer, lowest bit first, which may hold bytes read ahead of the current position. Each
 * output byte also goes into a circular window, from which matches are copied.
 */
#include "zip/inflater.hpp"

#include <algorithm>

namespace brenik::zip {
namespace {

// Covers the farthest Deflate64 distance, 49153 + 16383 = 65536. Being a power of two, it lets a
// mask wrap positions.
constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

BrenikError damaged(const char* what) { return BrenikError::io(std::string("invalid Deflate data: ") + what); }

}  // namespace

Inflater::Inflater(ByteSource& source, Variant variant)
    : source_(source), variant_(variant), window_(kWindowSize) {}

// Makes at least `bits` bits available, adding whole bytes above those already held. The source is
// asked for a new chunk only once the current one is used up. Running out of input here is an
// error, unlike in fill.
Status Inflater::need(int bits) {
    while (bit_count_ < bits) {
        if (input_.empty()) {
            BRENIK_TRY(auto chunk, source_.next());
            if (chunk.empty()) return damaged("unexpected end of stream");
            input_ = chunk;
        }
        bit_buffer_ |= static_cast<std::uint64_t>(input_.front()) << bit_count_;
        input_ = input_.subspan(1);
        bit_count_ += 8;
    }
    return {};
}

Result<std::uint32_t> Inflater::take(int bits) {
    if (bits == 0) return 0u;
    BRENIK_CHECK(need(bits));
    auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << bits) - 1));
    bit_buffer_ >>= bits;
    bit_count_ -= bits;
    return value;
}

// Tops the bit buffer up as far as the input allows, without failing at its end.
Status Inflater::fill() {
    // Above 56 bits another whole byte would not fit in 64. Running out is no error here, because
    // the final codes of a stream may be shorter than a full table lookup.
    while (bit_count_ <= 56) {
        if (input_.empty()) {
            BRENIK_TRY(auto chunk, source_.next());
            if (chunk.empty()) return {};
            input_ = chunk;
        }
        bit_buffer_ |= static_cast<std::uint64_t>(input_.front()) << bit_count_;
        input_ = input_.subspan(1);
        bit_count_ += 8;
    }
    return {};
}

// Short codes through the lookup table; longer ones canonically, one bit at a time.
Result<int> Inflater::decode(const Huffman& h) {
    if (bit_count_ < kFastBits) BRENIK_CHECK(fill());
    // The low nine bits of an entry hold the symbol and the rest its code length: symbol 256 with
    // a 7-bit code is 256 + 7 * 512 = 3840. Zero means that no short code matches.
    const std::uint16_t entry = h.fast[bit_buffer_ & ((1u << kFastBits) - 1)];
    const int entry_length = entry >> 9;
    // Near the end of the input the missing high bits read as zeros and could match a code longer
    // than what is left. The length check sends that case to the slow path, where take reports the
    // end.
    if (entry != 0 && entry_length <= bit_count_) {
        bit_buffer_ >>= entry_length;
        bit_count_ -= entry_length;
        return entry & 0x1FF;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        BRENIK_TRY(std::uint32_t bit, take(1));
        code |= static_cast<int>(bit);
        const int count = h.count[len];
        // `first` is the first code of this length and `index` the place of its symbol. With
        // lengths 2, 1, 3, 3 for symbols 0 to 3, the sorted symbols are 1, 0, 2, 3. Reading 110
        // passes lengths 1 and 2, then reaches code 6, first 6, index 2, which gives symbol 2.
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return damaged("code not in table");
}

// Over-subscribed length sets are refused; incomplete ones fail later if an unused code appears.
bool Inflater::build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        // `left` counts the codes still free at this length. Three codes of length 1 give 2 - 3 =
        // -1, so the set is refused.
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    std::array<std::uint16_t, 16> offsets{};
    for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + h.count[len]);
    // Sorts the symbols by code length, then by value, the order in which canonical codes are
    // assigned. Both the table below and the slow path of decode index into it.
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) h.symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    h.fast.fill(0);
    int code = 0, index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
        for (int i = 0; i < h.count[len]; ++i, ++code) {
            int reversed = 0;  // the stream sends codes most significant bit first
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const auto entry = static_cast<std::uint16_t>(h.symbol[index++] | (len << 9));
            // Each possible value of the bits after the code gets the same entry. Code 110 is
            // reversed to 011, so it fills slots 3, 11, 19 and so on, in steps of 8.
            for (int k = reversed; k < (1 << kFastBits); k += 1 << len) h.fast[k] = entry;
        }
        code <<= 1;
    }
    return true;
}

Status Inflater::read_dynamic_tables() {
    BRENIK_TRY(std::uint32_t nlen, take(5));
    BRENIK_TRY(std::uint32_t ndist, take(5));
    BRENIK_TRY(std::uint32_t ncode, take(4));
    nlen += 257;
    ndist += 1;
    ncode += 4;
    // These limits also keep the lengths within the array below: at most 286 + 32 = 318 of its 320
    // places.
    if (nlen > 286 || (variant_ == Variant::Deflate && ndist > 30)) return damaged("too many codes");

    std::uint8_t lengths[320] = {};
    for (std::uint32_t i = 0; i < ncode; ++i) {
        BRENIK_TRY(std::uint32_t len, take(3));
        // Lengths that are not sent stay 0, meaning unused. With the minimum of four, only symbols
        // 16, 17, 18 and 0 can have codes.
        lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Huffman code_lengths;
    if (!build(code_lengths, lengths, 19)) return damaged("bad code length table");

    std::uint32_t index = 0;
    while (index < nlen + ndist) {
        BRENIK_TRY(int symbol, decode(code_lengths));
        if (symbol < 16) {
            lengths[index++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat = 0;
        if (symbol == 16) {
            if (index == 0) return damaged("repeat with no previous length");
            value = lengths[index - 1];
            BRENIK_TRY(std::uint32_t extra, take(2));
            repeat = 3 + extra;
        } else if (symbol == 17) {
            BRENIK_TRY(std::uint32_t extra, take(3));
            repeat = 3 + extra;
        } else {
            BRENIK_TRY(std::uint32_t extra, take(7));
            repeat = 11 + extra;
        }
        // Literal and distance lengths form one sequence, so a repeat may run from the first into
        // the second, but not past the end of both.
        if (index + repeat > nlen + ndist) return damaged("too many lengths");
        while (repeat--) lengths[index++] = value;
    }
    // Without this symbol the block could never end.
    if (lengths[256] == 0) return damaged("no end-of-block code");
    if (!build(lengths_, lengths, static_cast<int>(nlen))) return damaged("bad literal/length table");
    if (!build(distances_, lengths + nlen, static_cast<int>(ndist))) return damaged("bad distance table");
    return {};
}

Status Inflater::start_block() {
    BRENIK_TRY(std::uint32_t header, take(3));
    final_block_ = (header & 1) != 0;
    switch (header >> 1) {
        case 0: {
            // Stored: skip to the byte boundary, then LEN and its complement.
            bit_buffer_ >>= bit_count_ % 8;
            // The buffer is filled by whole bytes, so the remainder is what is left of the current
            // byte: 61 bits held means 5 to drop. Whole bytes read ahead are kept.
            bit_count_ -= bit_count_ % 8;
            BRENIK_TRY(std::uint32_t len, take(16));
            BRENIK_TRY(std::uint32_t nlen, take(16));
            if (len != (~nlen & 0xFFFF)) return damaged("stored length check");
            stored_left_ = len;
            state_ = State::Stored;
            return {};
        }
        case 1: {
            std::uint8_t lengths[320];
            int s = 0;
            for (; s < 144; ++s) lengths[s] = 8;
            for (; s < 256; ++s) lengths[s] = 9;
            for (; s < 280; ++s) lengths[s] = 7;
            // Symbols 286 and 287 take part in building the fixed code, but decode_symbol refuses
            // them if they appear.
            for (; s < 288; ++s) lengths[s] = 8;
            build(lengths_, lengths, 288);
            for (s = 0; s < 32; ++s) lengths[s] = 5;
            build(distances_, lengths, 32);
            state_ = State::Codes;
            return {};
        }
        case 2:
            BRENIK_CHECK(read_dynamic_tables());
            state_ = State::Codes;
            return {};
        default:
            return damaged("reserved block type");
    }
}

Status Inflater::decode_symbol() {
    BRENIK_TRY(int symbol, decode(lengths_));
    if (symbol < 256) {
        const auto byte = static_cast<std::uint8_t>(symbol);
        window_[total_out_ & kWindowMask] = byte;
        ++total_out_;
        // There is room for this byte because read calls here only while out_pos_ is below
        // out_cap_.
        out_[out_pos_++] = byte;
        return {};
    }
    if (symbol == 256) {
        state_ = final_block_ ? State::Done : State::BlockHeader;
        return {};
    }
    symbol -= 257;
    if (symbol >= 29) return damaged("invalid length code");
    std::uint32_t length = kLengthBase[symbol];
    int extra = kLengthExtra[symbol];
    // Deflate64 redefines the last length code: instead of a fixed 258 it means 3 plus 16 extra
    // bits, up to 65538.
    if (symbol == 28 && variant_ == Variant::Deflate64) {
        length = 3;
        extra = 16;
    }
    BRENIK_TRY(std::uint32_t length_extra, take(extra));
    length += length_extra;

    BRENIK_TRY(int dsym, decode(distances_));
    if (dsym >= (variant_ == Variant::Deflate64 ? 32 : 30)) return damaged("invalid distance code");
    BRENIK_TRY(std::uint32_t distance_extra, take(kDistanceExtra[dsym]));
    const std::uint32_t distance = kDistanceBase[dsym] + distance_extra;
    if (distance > total_out_) return damaged("distance too far back");
    // The match is only recorded here; read copies it, over several calls if the buffer is small.
    copy_length_ = length;
    copy_distance_ = distance;
    return {};
}

// Fills `out` unless the stream ends first, so a short count means the end. A match, stored block
// or table left unfinished carries over to the next call through the members.
Result<std::size_t> Inflater::read(std::span<std::uint8_t> out) {
    out_ = out.data();
    out_pos_ = 0;
    out_cap_ = out.size();
    while (out_pos_ < out_cap_) {
        if (copy_length_ > 0) {
            const std::size_t n = std::min<std::size_t>(copy_length_, out_cap_ - out_pos_);
            for (std::size_t i = 0; i < n; ++i) {
                // Copying byte by byte lets a match overlap its own output: distance 1 and length
                // 5 repeat the last byte five times. At distance 65536 the source and target slots
                // coincide, so the old byte must be read before it is overwritten.
                const std::uint8_t byte = window_[(total_out_ - copy_distance_) & kWindowMask];
                window_[total_out_ & kWindowMask] = byte;
                ++total_out_;
                out_[out_pos_++] = byte;
            }
            copy_length_ -= static_cast<std::uint32_t>(n);
            continue;
        }
        if (state_ == State::Done) break;
        if (state_ == State::BlockHeader) {
            BRENIK_CHECK(start_block());
        } else if (state_ == State::Stored) {
            // Also handles a stored block of length zero, which produces no output.
            if (stored_left_ == 0) {
                state_ = final_block_ ? State::Done : State::BlockHeader;
                continue;
            }
            std::uint8_t byte;
            // Bytes that fill read ahead come before those in input_, so the bit buffer is emptied
            // first. It holds whole bytes here, since start_block aligned it.
            if (bit_count_ >= 8) {
                byte = static_cast<std::uint8_t>(bit_buffer_);
                bit_buffer_ >>= 8;
                bit_count_ -= 8;
            } else {
                if (input_.empty()) {
                    BRENIK_TRY(auto chunk, source_.next());
                    if (chunk.empty()) return damaged("unexpected end of stream");
                    input_ = chunk;
                }
                byte = input_.front();
                input_ = input_.subspan(1);
            }
            window_[total_out_ & kWindowMask] = byte;
            ++total_out_;
            out_[out_pos_++] = byte;
            --stored_left_;
        } else {
            BRENIK_CHECK(decode_symbol());
        }
    }
    return out_pos_;
}

}  // namespace brenik::zip
