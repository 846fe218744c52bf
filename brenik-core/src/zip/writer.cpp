/*
 * Streams one file through parallel_deflate into a pending output and finishes it as a
 * single-entry ZIP. Bytes go out in archive order: a provisional local header, the compressed
 * stream, then the central directory. Only after that is the header at offset 0 overwritten,
 * because the CRC and sizes are known only once all input has been read. commit() must stay last,
 * since it is what gives the finished archive its name.
 */
#include "zip/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "utils/atomic_file.hpp"
#include "utils/unique_fd.hpp"
#include "zip/entry_records.hpp"
#include "zip/parallel_deflate.hpp"

namespace brenik::zip {
namespace {

}  // namespace

Status create_zip_archive(const std::filesystem::path& cry_path, const std::filesystem::path& zip_path,
                          unsigned threads, AtomicOutputFile::Placement replace, std::uint64_t header_size,
                          const std::string& entry_name) {
    struct stat st{};
    // A folder in the way fails now, as it would at the final rename.
    if (::stat(zip_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);

    // Done before the output is created, so a refused name ends the call with no temporary file
    // made.
    BRENIK_TRY(EntryRecord entry, new_entry(entry_name.empty() ? cry_path.filename().string() : entry_name));

    BRENIK_TRY(AtomicOutputFile file, AtomicOutputFile::create(zip_path.string(), replace.accept));
    UniqueFd input(::open(cry_path.c_str(), O_RDONLY | O_CLOEXEC));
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
            // Counted as bytes arrive, so a file that grows while being read is still stopped at
            // the limit. At end of input n is 0 and the count stays put.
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
    // The limit covers header plus compressed bytes, because that sum becomes the central
    // directory's 32-bit offset below.
    if (totals.output_bytes > kMax32 - placeholder.size()) return BrenikError::io(kTooLarge);

    entry.crc = totals.crc32;
    entry.compressed = static_cast<std::uint32_t>(totals.output_bytes);
    entry.uncompressed = static_cast<std::uint32_t>(totals.input_bytes);
    const std::string tail = central_directory(entry, static_cast<std::uint32_t>(placeholder.size() + totals.output_bytes));
    BRENIK_CHECK(write_all(file.fd(), tail.data(), tail.size()));
    // Must come out as long as the placeholder, or the rewrite would run into the first compressed
    // bytes.
    const std::string header = local_header(entry);
    BRENIK_CHECK(pwrite_all(file.fd(), header.data(), header.size(), 0));
    return file.commit(replace);
}

}  // namespace brenik::zip
