/*
 * Finds the parts of a ZIP archive from its end backwards: the end record, the ZIP64 record if
 * there is one, then the central directory, which becomes the list of entries. open_entry takes
 * sizes, method and checksum from that list and uses the local header to confirm the entry and
 * find where its data starts. The EntryReader it returns pulls bytes through a decoder over that
 * range and checks length and CRC-32. Archive offsets are relative to base_offset_, which open
 * sets when data was prepended.
 */
#include "zip/archive.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace brenik::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// ZIP fields are little-endian and may lie at odd addresses, so they are put together byte by
// byte: 50 4B gives 0x4B50 on any host.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

BrenikError not_zip() { return BrenikError::Kind::InvalidEncryptedFileFormat; }

// A record reaching past the end of the file means the records lie about the layout: not a
// ZIP. Decided from the size measured at open, before reading.
Status read_record(int fd, std::uint64_t file_size, std::uint64_t offset, void* out, std::size_t size) {
    // Comparing size with what is left after offset avoids the sum offset + size, which could
    // wrap. The first test must come first, or the subtraction itself would wrap.
    if (offset > file_size || size > file_size - offset) return not_zip();
    return read_exact_at(fd, offset, out, size);
}

// Fills the saturated 32-bit fields of a central header from its ZIP64 extra field.
bool apply_zip64_extra(ZipEntry& entry, const std::uint8_t* extra, std::size_t length, bool need_usize,
                       bool need_csize, bool need_offset) {
    std::size_t pos = 0;
    // The extra field is a run of blocks, each a 2-byte id, a 2-byte size and that many bytes. One
    // to three bytes left at the end cannot form a block and are ignored.
    while (pos + 4 <= length) {
        const std::uint16_t id = u16(extra + pos);
        const std::uint16_t size = u16(extra + pos + 2);
        pos += 4;
        if (pos + size > length) return false;
        if (id == 0x0001) {
            const std::uint8_t* field = extra + pos;
            std::size_t left = size;
            // The ZIP64 block holds 8-byte values only for the saturated fields, in the fixed
            // order tested below. If only the offset is saturated, the first 8 bytes are the
            // offset, so a field that is not needed must not be taken.
            auto take = [&](std::uint64_t& value) {
                if (left < 8) return false;
                value = u64(field);
                field += 8;
                left -= 8;
                return true;
            };
            if (need_usize && !take(entry.uncompressed_size)) return false;
            if (need_csize && !take(entry.compressed_size)) return false;
            if (need_offset && !take(entry.local_header_offset)) return false;
            return true;
        }
        pos += size;
    }
    // Without a ZIP64 block the entry is sound only if none of its fields was saturated.
    return !(need_usize || need_csize || need_offset);
}

}  // namespace

bool ZipEntry::is_directory() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool ZipEntry::is_symlink() const {
    constexpr std::uint8_t kUnixHost = 3;
    // The upper 16 bits are a Unix mode only when the host byte of version_made_by says Unix. For
    // example 0xA1FF0000 gives mode 0xA1FF, whose type bits 0xA000 mean a symbolic link.
    const std::uint32_t mode = external_attributes >> 16;
    return (version_made_by >> 8) == kUnixHost && (mode & S_IFMT) == S_IFLNK;
}

bool ZipEntry::is_encrypted() const {
    constexpr std::uint16_t kEncrypted = 0x0001, kStrongEncryption = 0x0040;
    return (flags & (kEncrypted | kStrongEncryption)) != 0;
}

Result<ZipArchive> ZipArchive::open(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return BrenikError::from_errno(errno);
    ZipArchive archive;
    archive.fd_ = fd;
    archive.file_size_ = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t size = archive.file_size_;
    if (size < kEndRecordSize) return not_zip();

    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + 0xFFFF));
    std::vector<std::uint8_t> tail(tail_size);
    const std::uint64_t tail_start = size - tail_size;
    BRENIK_CHECK(read_record(fd, size, tail_start, tail.data(), tail.size()));
    std::size_t end_pos = tail_size;
    // Starts at the last place where 22 bytes fit and walks back to 0; the test comes before the
    // decrement, so a 22-byte tail is tried at position 0. The comment length must also fit in the
    // tail, which rules out many chance matches of the signature inside a comment.
    for (std::size_t pos = tail_size - kEndRecordSize + 1; pos-- > 0;) {
        if (u32(&tail[pos]) == kEndSignature && pos + kEndRecordSize + u16(&tail[pos + 20]) <= tail_size) {
            end_pos = pos;
            break;
        }
    }
    if (end_pos == tail_size) return not_zip();
    const std::uint8_t* end = &tail[end_pos];
    const std::uint64_t end_offset = tail_start + end_pos;

    // These are wider than the fields of the classic record so that the ZIP64 record can replace
    // them below.
    std::uint32_t this_disk = u16(end + 4);
    std::uint32_t cd_disk = u16(end + 6);
    std::uint64_t entries_here = u16(end + 8);
    std::uint64_t entry_count = u16(end + 10);
    std::uint64_t cd_size = u32(end + 12);
    std::uint64_t cd_offset = u32(end + 16);
    std::uint64_t cd_end = end_offset;

    // The ZIP64 locator, when present, lies directly before the end record.
    if (end_offset >= kZip64LocatorSize) {
        std::uint8_t locator[kZip64LocatorSize];
        BRENIK_CHECK(read_record(fd, size, end_offset - kZip64LocatorSize, locator, sizeof locator));
        if (u32(locator) == kZip64LocatorSignature) {
            if (u32(locator + 16) > 1) return not_zip();  // spanned archive
            std::uint64_t record_offset = u64(locator + 8);
            std::uint8_t record[kZip64EndRecordSize];
            // Wraps when end_offset is below 76, but it is used only after the check that there is
            // room for both records.
            const std::uint64_t expected = end_offset - kZip64LocatorSize - kZip64EndRecordSize;
            bool found = false;
            if (record_offset <= size - kZip64EndRecordSize) {
                BRENIK_CHECK(read_record(fd, size, record_offset, record, sizeof record));
                found = u32(record) == kZip64EndSignature;
            }
            if (!found && end_offset >= kZip64LocatorSize + kZip64EndRecordSize) {
                // Data prepended to the archive shifts the recorded offset.
                record_offset = expected;
                BRENIK_CHECK(read_record(fd, size, record_offset, record, sizeof record));
                found = u32(record) == kZip64EndSignature;
            }
            if (!found) return not_zip();
            this_disk = u32(record + 16);
            cd_disk = u32(record + 20);
            entries_here = u64(record + 24);
            entry_count = u64(record + 32);
            cd_size = u64(record + 40);
            cd_offset = u64(record + 48);
            // With ZIP64 the central directory ends where this record begins, not at the classic
            // end record.
            cd_end = record_offset;
        }
    }
    if (this_disk != 0 || cd_disk != 0 || entries_here != entry_count) return not_zip();
    // From here on cd_offset + cd_size is at most cd_end, which keeps the shift below from
    // wrapping and bounds the buffer by the file's size.
    if (cd_size > cd_end || cd_offset > cd_end - cd_size) return not_zip();

    std::vector<std::uint8_t> cd(static_cast<std::size_t>(cd_size));
    if (!cd.empty()) {
        BRENIK_CHECK(read_record(fd, size, cd_offset, cd.data(), cd.size()));
        // The distance between where the directory should end by its recorded offset and where it
        // does end. With cd_end 1100, cd_size 100 and cd_offset 900 it is 100. It is applied only
        // when no central header is found at the recorded offset, so a harmless gap does not move
        // every entry.
        const std::uint64_t shift = cd_end - cd_size - cd_offset;
        if (cd.size() >= 4 && u32(cd.data()) != kCentralHeaderSignature && shift > 0) {
            BRENIK_CHECK(read_record(fd, size, cd_offset + shift, cd.data(), cd.size()));
            archive.base_offset_ = shift;
        }
    }

    // entry_count is just a number in the file, so the reservation is capped by how many headers
    // fit: 460 bytes of directory allow 10 at most.
    archive.entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry_count, cd.size() / kCentralHeaderSize)));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < entry_count; ++i) {
        // pos never passes cd.size(), because the length check further down covers each step, so
        // this subtraction cannot wrap.
        if (cd.size() - pos < kCentralHeaderSize) return not_zip();
        const std::uint8_t* h = &cd[pos];
        if (u32(h) != kCentralHeaderSignature) return not_zip();
        ZipEntry entry;
        entry.version_made_by = u16(h + 4);
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.crc32 = u32(h + 16);
        entry.compressed_size = u32(h + 20);
        entry.uncompressed_size = u32(h + 24);
        const std::size_t name_length = u16(h + 28);
        const std::size_t extra_length = u16(h + 30);
        const std::size_t comment_length = u16(h + 32);
        const std::uint16_t disk = u16(h + 34);
        entry.external_attributes = u32(h + 38);
        entry.local_header_offset = u32(h + 42);
        if (cd.size() - pos - kCentralHeaderSize < name_length + extra_length + comment_length) return not_zip();
        entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_length);
        if (!apply_zip64_extra(entry, h + kCentralHeaderSize + name_length, extra_length,
                               entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                               entry.local_header_offset == 0xFFFFFFFF))
            return not_zip();
        // 0xFFFF is the ZIP64 mark for a disk number moved to the extra field, so it is not taken
        // for a real disk.
        if (disk != 0 && disk != 0xFFFF) return not_zip();
        archive.entries_.push_back(std::move(entry));
        pos += kCentralHeaderSize + name_length + extra_length + comment_length;
    }
    return archive;
}

Result<std::unique_ptr<EntryReader>> ZipArchive::open_entry(std::size_t index) const {
    // An index out of range throws std::out_of_range instead of returning an error.
    const ZipEntry& entry = entries_.at(index);
    if (entry.is_encrypted() || !is_supported_method(entry.method)) return not_zip();
    if (entry.local_header_offset > file_size_ - base_offset_) return not_zip();
    const std::uint64_t header_offset = base_offset_ + entry.local_header_offset;
    std::uint8_t header[kLocalHeaderSize];
    BRENIK_CHECK(read_record(fd_, file_size_, header_offset, header, sizeof header));
    if (u32(header) != kLocalHeaderSignature) return not_zip();
    // The local header has its own copy of the flags, so both encryption bits are tested here as
    // well.
    if ((u16(header + 6) & 0x0041) != 0) return not_zip();
    // The local name and extra lengths can differ from the central ones, so the data start must
    // come from this header. The size comes from the central entry, as a local header may leave it
    // zero when a data descriptor follows the data.
    const std::uint64_t data_offset = header_offset + kLocalHeaderSize + u16(header + 26) + u16(header + 28);
    if (data_offset > file_size_ || entry.compressed_size > file_size_ - data_offset) return not_zip();
    return std::make_unique<EntryReader>(fd_, entry, data_offset);
}

// section_ is declared before decoder_ and so is built first, as the decoder reads from it by
// reference. A reader must therefore stay at one address, which the unique_ptr from open_entry
// provides. The method must be a supported one, or decoder_ is null.
EntryReader::EntryReader(int fd, const ZipEntry& entry, std::uint64_t data_offset)
    : section_(fd, data_offset, entry.compressed_size),
      decoder_(make_decompressor(entry.method, entry.flags, entry.uncompressed_size, section_)),
      declared_size_(entry.uncompressed_size),
      expected_crc_(entry.crc32),
      crc_(crc32_z(0, nullptr, 0)) {}

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
    if (finished_ || out.empty()) return std::size_t{0};
    // Ask for at most one byte past the declared size: enough to notice a lying
    // entry (an archive bomb) without ever writing much more than it declared.
    const std::uint64_t room = declared_size_ - produced_;
    // With 100 bytes declared, 96 produced and a 64-byte buffer, the limit is 5. Once all 100 are
    // out it is 1, so the decoder still gets the chance to report its end or an extra byte.
    const std::size_t limit = room >= out.size() ? out.size() : static_cast<std::size_t>(room) + 1;
    BRENIK_TRY(std::size_t n, decoder_->read(out.first(limit)));
    // Length and checksum are settled only here, so a caller must read until 0 before relying on
    // the bytes it was given earlier.
    if (n == 0) {
        if (produced_ != declared_size_) return BrenikError::io("entry is shorter than its declared size");
        if (static_cast<std::uint32_t>(crc_) != expected_crc_) return BrenikError::io("Invalid checksum");
        finished_ = true;
        return std::size_t{0};
    }
    produced_ += n;
    if (produced_ > declared_size_) {
        overran_declared_size_ = true;
        return BrenikError::io(kLargerThanDeclared);
    }
    crc_ = crc32_z(crc_, out.data(), n);
    return n;
}

}  // namespace brenik::zip
