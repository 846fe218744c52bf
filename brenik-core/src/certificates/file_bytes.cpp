#include "certificates/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/paths.hpp"

namespace brenik::certificates {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path, std::uint64_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files
    // are read (a FIFO or a device such as /dev/zero would hang or never end).
    if (path_has_nul(path)) return BrenikError::from_errno(ENOENT);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return BrenikError::from_errno(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int saved = errno;
        ::close(fd);
        return BrenikError::from_errno(saved);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return BrenikError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return BrenikError::from_errno(EFBIG);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            return BrenikError::from_errno(saved);
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {  // grew while being read
            ::close(fd);
            return BrenikError::from_errno(EFBIG);
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

}  // namespace brenik::certificates
