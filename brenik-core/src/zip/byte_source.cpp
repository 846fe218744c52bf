/*
 * Reads parts of an open file by absolute offset, so the descriptor's own position is neither used
 * nor moved and several sections can share one descriptor.
 */
#include "zip/byte_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/fd_io.hpp"

namespace brenik::zip {

FileSection::FileSection(int fd, std::uint64_t offset, std::uint64_t length, std::size_t buffer_size)
    : fd_(fd), offset_(offset), remaining_(length), buffer_(buffer_size) {}

// The span points into buffer_ and the next call overwrites it, so a caller must use up one chunk
// before asking for another.
Result<std::span<const std::uint8_t>> FileSection::next() {
    if (remaining_ == 0) return std::span<const std::uint8_t>();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    for (;;) {
        ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(offset_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return BrenikError::from_errno(errno);
        }
        // The section still expects bytes here, so end of file is an error and not the empty span
        // that means exhausted.
        if (n == 0) return BrenikError::io("failed to fill whole buffer");
        offset_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        return std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
    }
}

Status read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    BRENIK_TRY(std::size_t got, read_full_at(fd, out, size, offset));
    if (got != size) return BrenikError::io("failed to fill whole buffer");
    return {};
}

}  // namespace brenik::zip
