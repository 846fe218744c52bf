// A read-only view of a ZIP archive: its central directory (ZIP64 included) and a
// reader per entry that decompresses, bounds the output by the declared size and
// checks the CRC-32 as it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zip/byte_source.hpp"
#include "zip/decompressor.hpp"

namespace brenik::zip {

// Io text of an entry whose data goes on past its declared size.
inline constexpr const char* kLargerThanDeclared = "entry is larger than its declared size";

struct ZipEntry {
    std::string name;  // bytes exactly as stored
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;

    bool is_directory() const;
    bool is_symlink() const;
    bool is_encrypted() const;
    // Neither a directory nor a symbolic link.
    bool is_file() const { return !is_directory() && !is_symlink(); }
};

class EntryReader {
public:
    EntryReader(int fd, const ZipEntry& entry, std::uint64_t data_offset);

    // Up to out.size() bytes; 0 once the entry is complete and its CRC-32 matched.
    // Damaged data, more or fewer bytes than declared, or a CRC mismatch
    // ("Invalid checksum") give Io.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // Whether a read failed because the data went on past the declared size (an archive bomb).
    bool overran_declared_size() const { return overran_declared_size_; }

private:
    FileSection section_;
    std::unique_ptr<Decompressor> decoder_;
    std::uint64_t declared_size_;
    std::uint32_t expected_crc_;
    std::uint64_t produced_ = 0;
    unsigned long crc_ = 0;
    bool finished_ = false;
    bool overran_declared_size_ = false;
};

class ZipArchive {
public:
    // Reads the central directory of the archive open on fd (not owned; it must outlive
    // the archive). An archive that cannot be read as ZIP gives InvalidEncryptedFileFormat;
    // a failing read gives Io.
    static Result<ZipArchive> open(int fd);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Checks that the entry can be read without a password, with a supported method,
    // behind a sound local header; otherwise InvalidEncryptedFileFormat.
    Result<std::unique_ptr<EntryReader>> open_entry(std::size_t index) const;

private:
    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::uint64_t base_offset_ = 0;  // bytes prepended to the archive (self-extractors)
    std::vector<ZipEntry> entries_;
};

}  // namespace brenik::zip
