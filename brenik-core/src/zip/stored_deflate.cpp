#include "zip/stored_deflate.hpp"

#include <zlib.h>

#include <algorithm>

namespace brenik::zip {
namespace {

// Bits go into bytes from the least significant end, as Deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(unsigned bit) {
        if (count_ == 0) out_.push_back('\0');
        if (bit) out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (1u << count_));
        count_ = (count_ + 1) % 8;
    }
    void align() { count_ = 0; }

private:
    std::string& out_;
    unsigned count_ = 0;
};

// k empty fixed-Huffman blocks (BFINAL 0, BTYPE 01, the 7-bit end-of-block code
// 0000000: 10 bits each), then an empty stored block (3 header bits, zeros to
// the byte boundary, LEN 0 and NLEN 0xFFFF): ceil((10k + 3) / 8) + 4 bytes.
void put_empty_group(std::string& out, unsigned k) {
    BitWriter bits(out);
    for (unsigned i = 0; i < k; ++i) {
        bits.put(0);  // BFINAL
        bits.put(1);  // BTYPE 01, low bit first
        bits.put(0);
        for (int b = 0; b < 7; ++b) bits.put(0);
    }
    for (int b = 0; b < 3; ++b) bits.put(0);  // BFINAL 0, BTYPE 00
    bits.align();
    out.append("\x00\x00\xFF\xFF", 4);
}

// Level 6, raw, ending with a sync flush so the output stops on a byte boundary.
std::optional<std::string> compress_synced(std::string_view text, std::size_t limit) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&z, text.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_SYNC_FLUSH);
    const bool done = status == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!done || out.size() > limit) return std::nullopt;
    return out;
}

}  // namespace

std::uint64_t stored_size(std::uint64_t size) {
    return size + kStoredBlockHeader * ((size + kStoredBlockMax - 1) / kStoredBlockMax);
}

void put_stored_header(std::uint8_t out[kStoredBlockHeader], std::size_t size, bool final_block) {
    out[0] = final_block ? 1 : 0;
    out[1] = static_cast<std::uint8_t>(size & 0xFF);
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(~size & 0xFF);
    out[4] = static_cast<std::uint8_t>((~size >> 8) & 0xFF);
}

std::optional<std::string> empty_blocks(std::size_t size) {
    std::string out;
    if (size == 9) {  // the one size past 7 that groups of 5 to 7 bytes cannot make
        put_empty_group(out, 3);
        return out;
    }
    // g groups of 5, 6 or 7 bytes (k = 0, 1, 2) make any size from 5g to 7g.
    const std::size_t groups = (size + 6) / 7;
    if (size < 5 || 5 * groups > size) return std::nullopt;
    std::size_t extra = size - 5 * groups;
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned k = static_cast<unsigned>(std::min<std::size_t>(extra, 2));
        extra -= k;
        put_empty_group(out, k);
    }
    return out;
}

std::string fixed_size_text_blocks(std::string_view text) {
    const std::size_t region = static_cast<std::size_t>(stored_size(text.size()));
    if (auto compressed = compress_synced(text, region)) {
        if (compressed->size() == region) return std::move(*compressed);
        if (auto padding = empty_blocks(region - compressed->size())) return *compressed + *padding;
    }
    std::string out;
    out.reserve(region);
    for (std::size_t pos = 0; pos < text.size(); pos += kStoredBlockMax) {
        const std::size_t len = std::min(kStoredBlockMax, text.size() - pos);
        std::uint8_t header[kStoredBlockHeader];
        put_stored_header(header, len, false);
        out.append(reinterpret_cast<const char*>(header), kStoredBlockHeader);
        out.append(text.substr(pos, len));
    }
    return out;
}

}  // namespace brenik::zip
