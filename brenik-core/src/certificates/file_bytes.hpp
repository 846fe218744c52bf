// Whole-file reads (O_CLOEXEC) for certificate files and store entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace brenik::certificates {

// The file's bytes; Io with the system's text on any failure (a folder included).
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

}  // namespace brenik::certificates
