// Whole reads and writes on a descriptor, retrying after EINTR and short transfers.
// Failures come back as Io with the system text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/result.hpp"

namespace brenik {

// Writes all of [data, data+size) at the file position.
Status write_all(int fd, const void* data, std::size_t size);
// Writes all of [data, data+size) at `offset`, leaving the file position alone.
Status pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Reads until `size` bytes or the end of the file; returns the count read.
Result<std::size_t> read_full(int fd, void* buffer, std::size_t size);
// The same at `offset`, leaving the file position alone.
Result<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// Reserves the blocks of an output whose final size is known, sparing a disk file
// system a reservation for every page written. Only a hint: where it is not
// supported or space is short, the writes themselves decide. The size is left
// alone, so a file that fails halfway is no longer than what was written.
void reserve_space(int fd, std::uint64_t size);

}  // namespace brenik
