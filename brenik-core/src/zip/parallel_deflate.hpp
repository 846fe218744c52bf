// One raw Deflate stream made from independently compressed blocks on several cores.
// Each block is primed with the 32 KiB of input before it as its dictionary and ends
// on a byte boundary (sync flush), so the blocks simply concatenate; only the last
// block is final. Stretches of input that look random (ciphertext) go out as stored
// blocks without running the matcher; the rest is compressed at the level asked.
// The CRC-32 of the input comes out too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "utils/result.hpp"

namespace brenik::zip {

struct DeflateTotals {
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::uint32_t crc32 = 0;
};

// Fills the span with input and tells how many bytes it put there; 0 at the end.
using DeflateInput = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
using DeflateOutput = std::function<Status(std::span<const std::uint8_t>)>;

// threads == 0 picks the number of cores. The first `text_prefix` bytes are compressed
// whatever they look like (a .cry's header). The first input or output error stops the work.
Result<DeflateTotals> parallel_deflate(const DeflateInput& input, const DeflateOutput& output, int level,
                                       unsigned threads = 0, std::uint64_t text_prefix = 0);

}  // namespace brenik::zip
