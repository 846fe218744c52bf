/*
 * Moves whole buffers through a descriptor by repeating the system call until the byte count is
 * met. The calls without an offset pass a marker value to the positioned ones, so a single loop
 * per direction serves both. A size of zero succeeds without any system call.
 */
#include "utils/fd_io.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace brenik {
namespace {
// Stands for "at the file position" in the one loop each direction has.
constexpr std::uint64_t kAtPosition = UINT64_MAX;
}  // namespace

Status write_all(int fd, const void* data, std::size_t size) {
    return pwrite_all(fd, data, size, kAtPosition);
}

Status pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    // Decided once before the loop, since offset itself moves on below.
    const bool positioned = offset != kAtPosition;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = positioned ? ::pwrite(fd, p, size, static_cast<off_t>(offset)) : ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return BrenikError::from_errno(errno);
        }
        // A count of zero sets no errno, and retrying it could loop forever.
        if (n == 0) return BrenikError::io("failed to write whole buffer");
        // Ten bytes at offset 100 whose first write takes 4 leave 6 to write at 104.
        p += n;
        size -= static_cast<std::size_t>(n);
        if (positioned) offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<std::size_t> read_full(int fd, void* buffer, std::size_t size) {
    return read_full_at(fd, buffer, size, kAtPosition);
}

Result<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    const bool positioned = offset != kAtPosition;
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = positioned ? ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done))
                                     : ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return BrenikError::from_errno(errno);
        }
        // The end of the file is not an error: asking for 16 bytes of a 10-byte file returns 10,
        // so callers must compare the count.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void reserve_space(int fd, std::uint64_t size) {
    // fallocate refuses a length of zero.
    if (size == 0) return;
    // In memory, reserving means allocating and zeroing every page up front, on
    // one thread, before any data moves: slower than letting the writes do it.
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) return;
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

}  // namespace brenik
