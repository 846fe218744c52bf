// The records around the one entry of the archives we write: its local header,
// and the central directory with the end record. No ZIP64, no extra field, no
// comment; the entry is Deflate at level 6, Unix mode 0100644, dated now (UTC).
#pragma once

#include <cstdint>
#include <string>

#include "utils/result.hpp"

namespace brenik::zip {

// Without ZIP64 no size or offset may pass this; beyond it the text below is the error.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr const char* kTooLarge = "Large file option has not been set";

struct EntryRecord {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
};

// An entry named `name`, dated now, sizes and CRC blank. Io "Invalid .cry filename"
// when the name is not UTF-8, ENAMETOOLONG past 65535 bytes.
Result<EntryRecord> new_entry(const std::string& name);

// The local header, which starts the archive.
std::string local_header(const EntryRecord& e);
// The central directory record and the end record, the directory at cd_offset.
std::string central_directory(const EntryRecord& e, std::uint32_t cd_offset);

}  // namespace brenik::zip
