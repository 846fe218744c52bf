// What an archive entry must look like to hold a .cry document. Extraction refuses any
// other entry before it writes more than a little of it: an entry of gigabytes of zeros
// compresses to a few megabytes, and would otherwise fill the temporary folder first.
#pragma once

#include <cstdint>
#include <span>

namespace brenik::zip {

// The most a .cry entry of `compressed_size` bytes can decompress to, whatever its method.
std::uint64_t most_a_cry_entry_holds(std::uint64_t compressed_size);

// Leading JSON whitespace longer than this cannot come before a header that is read: past
// its scan of the first 200 KiB, the header reader parses whole files of at most 4.5 MiB.
inline constexpr std::uint64_t kMostWhitespaceBeforeHeader = 4718592;

// Watches an entry's first bytes as they come: a .cry starts with its JSON header, so after
// JSON whitespace (space, tab, line feed, carriage return; a byte-order mark is no part of
// it) comes '{', or '[' for a header in positional form.
class CryOpening {
public:
    // False once the bytes seen so far, these included, cannot begin a .cry.
    bool admits(std::span<const std::uint8_t> bytes);

private:
    std::uint64_t whitespace_ = 0;
    bool opened_ = false;
};

}  // namespace brenik::zip
