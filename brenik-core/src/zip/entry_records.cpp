/*
 * Builds, as little-endian byte strings, the ZIP records that surround a single Deflate entry.
 * new_entry checks the name and stamps the time; the CRC and sizes stay zero until the caller
 * fills them in, and local_header and central_directory write them as they stand. Both records
 * take their common fields from one helper, so they agree as long as they are given the same
 * EntryRecord.
 */
#include "zip/entry_records.hpp"

#include <cerrno>
#include <ctime>
#include <tuple>
#include <utility>

#include "utils/utf8.hpp"

namespace brenik::zip {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;                  // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;       // Unix host
// The mode goes in the high 16 bits, which readers take as Unix permissions because kVersionMadeBy
// names a Unix host.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;  // regular file, rw-r--r--
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// MS-DOS time and date fields for now in UTC; 1980-01-01 00:00:00 when out of range.
std::pair<std::uint16_t, std::uint16_t> dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &tm) == nullptr || tm.tm_year + 1900 < 1980 ||
        tm.tm_year + 1900 > 2107)
        return {0, (1 << 5) | 1};
    // Seconds are halved to fit five bits: 13:45:30 gives 26624 + 1440 + 15 = 28079.
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

// The fields the local header and the central directory record share, in the same order.
void put_entry_fields(std::string& out, const EntryRecord& e) {
    put16(out, e.flags);
    put16(out, 8);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, e.crc);
    put32(out, e.compressed);
    put32(out, e.uncompressed);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
}

}  // namespace

Result<EntryRecord> new_entry(const std::string& name) {
    EntryRecord entry;
    entry.name = name;
    if (!is_valid_utf8(entry.name)) return BrenikError::io("Invalid .cry filename");
    for (unsigned char c : entry.name) {
        // A plain ASCII name leaves the flag at 0.
        if (c >= 0x80) entry.flags = kUtf8NameFlag;
    }
    // The records store the name length in 16 bits.
    if (entry.name.size() > 0xFFFF) return BrenikError::from_errno(ENAMETOOLONG);
    std::tie(entry.time, entry.date) = dos_time_now();
    return entry;
}

// The result is 30 bytes plus the name whatever the CRC and sizes hold, so filling those in later
// does not change its length.
std::string local_header(const EntryRecord& e) {
    std::string out;
    put32(out, 0x04034b50);
    put16(out, kVersionNeeded);
    put_entry_fields(out, e);
    put16(out, 0);
    out += e.name;
    return out;
}

std::string central_directory(const EntryRecord& e, std::uint32_t cd_offset) {
    std::string out;
    put32(out, 0x02014b50);
    put16(out, kVersionMadeBy);
    put16(out, kVersionNeeded);
    put_entry_fields(out, e);
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kExternalAttributes);
    put32(out, 0);  // local header offset
    out += e.name;
    // Measured before the end record is appended: 46 fixed bytes plus the name, so 55 for a
    // nine-byte name.
    const auto cd_size = static_cast<std::uint32_t>(out.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, cd_size);
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace brenik::zip
