// Pieces of a raw Deflate stream laid out by hand, for an entry whose size is
// fixed before its bytes are known: stored blocks, and empty blocks that pad a
// compressed stretch to an exact length without adding any output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenik::zip {

// A stored block holds at most this much.
constexpr std::size_t kStoredBlockMax = 65535;
constexpr std::size_t kStoredBlockHeader = 5;

// The size of `size` bytes as non-final stored blocks (headers included).
std::uint64_t stored_size(std::uint64_t size);

// The 5-byte header of a stored block of `size` bytes (at most kStoredBlockMax),
// starting on a byte boundary.
void put_stored_header(std::uint8_t out[kStoredBlockHeader], std::size_t size, bool final_block);

// `size` bytes of non-final blocks that inflate to nothing, starting and ending
// on a byte boundary: groups of k empty fixed-Huffman blocks and an empty stored
// block. Every size from 5 up can be made except 8; nullopt for those that cannot.
std::optional<std::string> empty_blocks(std::size_t size);

// `text` as exactly stored_size(text.size()) bytes of non-final blocks: compressed
// at level 6 and padded with empty blocks when that fits, else stored. Starts the
// stream (no earlier data to refer to) and ends on a byte boundary.
std::string fixed_size_text_blocks(std::string_view text);

}  // namespace brenik::zip
