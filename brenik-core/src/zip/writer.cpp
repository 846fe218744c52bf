#include "zip/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "utils/atomic_file.hpp"
#include "zip/parallel_deflate.hpp"

namespace brenik::zip {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kVersionNeeded = 20;                  // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;       // Unix host
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;  // regular file, rw-r--r--
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr const char* kTooLarge = "Large file option has not been set";

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool is_valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (extra > text.size() - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// MS-DOS time and date fields for now in UTC; 1980-01-01 00:00:00 when out of range.
std::pair<std::uint16_t, std::uint16_t> dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &tm) == nullptr || tm.tm_year + 1900 < 1980 ||
        tm.tm_year + 1900 > 2107)
        return {0, (1 << 5) | 1};
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

struct EntryHeader {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t uncompressed = 0;
};

// The fields the local header and the central directory record share, in the same order.
void put_entry_fields(std::string& out, const EntryHeader& e) {
    put16(out, e.flags);
    put16(out, 8);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, e.crc);
    put32(out, e.compressed);
    put32(out, e.uncompressed);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
}

std::string local_header(const EntryHeader& e) {
    std::string out;
    put32(out, 0x04034b50);
    put16(out, kVersionNeeded);
    put_entry_fields(out, e);
    put16(out, 0);
    out += e.name;
    return out;
}

std::string central_directory(const EntryHeader& e, std::uint32_t cd_offset) {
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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Status create_zip_archive(const std::filesystem::path& cry_path, const std::filesystem::path& zip_path,
                          unsigned threads, AtomicOutputFile::Replace replace, std::uint64_t header_size) {
    struct stat st{};
    // A folder in the way fails now, as it would at the final rename.
    if (::stat(zip_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);

    EntryHeader entry;
    entry.name = cry_path.filename().string();
    if (!is_valid_utf8(entry.name)) return BrenikError::io("Invalid .cry filename");
    for (unsigned char c : entry.name) {
        if (c >= 0x80) entry.flags = kUtf8NameFlag;
    }
    if (entry.name.size() > 0xFFFF) return BrenikError::from_errno(ENAMETOOLONG);
    std::tie(entry.time, entry.date) = dos_time_now();

    BRENIK_TRY(AtomicOutputFile file, AtomicOutputFile::create(zip_path.string()));
    Fd input(::open(cry_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return BrenikError::from_errno(errno);

    // The local header is written now with blank sizes and rewritten in place at the end.
    const std::string placeholder = local_header(entry);
    BRENIK_CHECK(write_all(file.fd(), placeholder.data(), placeholder.size()));

    std::uint64_t read_total = 0;
    const DeflateInput read_input = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        for (;;) {
            ssize_t n = ::read(input.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return BrenikError::from_errno(errno);
            }
            read_total += static_cast<std::uint64_t>(n);
            if (read_total > kMax32) return BrenikError::io(kTooLarge);
            return static_cast<std::size_t>(n);
        }
    };
    // Blocks come out at about their input's size (128 KiB), large enough to write as they are.
    const DeflateOutput write_output = [&](std::span<const std::uint8_t> bytes) -> Status {
        return write_all(file.fd(), bytes.data(), bytes.size());
    };
    BRENIK_TRY(DeflateTotals totals, parallel_deflate(read_input, write_output, 6, threads, header_size));
    if (totals.output_bytes > kMax32 - placeholder.size()) return BrenikError::io(kTooLarge);

    entry.crc = totals.crc32;
    entry.compressed = static_cast<std::uint32_t>(totals.output_bytes);
    entry.uncompressed = static_cast<std::uint32_t>(totals.input_bytes);
    const std::string tail = central_directory(entry, static_cast<std::uint32_t>(placeholder.size() + totals.output_bytes));
    BRENIK_CHECK(write_all(file.fd(), tail.data(), tail.size()));
    const std::string header = local_header(entry);
    errno = 0;
    if (::pwrite(file.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return BrenikError::from_errno(errno ? errno : EIO);
    return file.commit(replace);
}

}  // namespace brenik::zip
