// Whole-file reads (O_CLOEXEC) for certificate files and store entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace brenik::certificates {

// Far beyond any real certificate, PKCS#12 or settings file; anything larger is refused
// before it is read, so a huge file cannot freeze the caller or fill its memory.
inline constexpr std::uint64_t kFileBytesLimit = 16u << 20;

// The bytes of a regular file of at most `limit` bytes; Io with the system's text on any
// failure (a folder, FIFO or device included; a larger file gives "File too large").
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path, std::uint64_t limit = kFileBytesLimit);

}  // namespace brenik::certificates
