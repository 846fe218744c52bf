// One decoder per ZIP compression method, all behind the same pull interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zip/byte_source.hpp"

namespace brenik::zip {

enum Method : std::uint16_t {
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstandard = 93,
    kXz = 95,
};

bool is_supported_method(std::uint16_t method);

class Decompressor {
public:
    virtual ~Decompressor() = default;
    // Up to out.size() decompressed bytes; 0 at the end of the stream. Damaged data gives Io.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// The decoder for a supported method reading from source. flags are the entry's general
// purpose flags (LZMA entries say there whether an end marker is present).
std::unique_ptr<Decompressor> make_decompressor(std::uint16_t method, std::uint16_t flags,
                                                std::uint64_t uncompressed_size, ByteSource& source);

// The most memory one entry's decoder may take for its window or dictionary (1 GiB): far above
// what the compressors' usual settings ask, and a bound on what a hostile archive can make us allocate.
inline constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{1} << 30;

}  // namespace brenik::zip
