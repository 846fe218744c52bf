#include "utils/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "utils/fd_io.hpp"
#include "utils/paths.hpp"

namespace brenik {
namespace {

Result<UniqueFd> open_for_reading(const std::string& path, int extra_flags) {
    if (path_has_nul(path)) return BrenikError::from_errno(ENOENT);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return BrenikError::from_errno(errno);
    return UniqueFd(fd);
}

}  // namespace

bool lookup_following_links(const std::string& path, struct stat& info) {
    if (path_has_nul(path)) {
        errno = ENOENT;
        return false;
    }
    return ::stat(path.c_str(), &info) == 0;
}

Result<InputFile> InputFile::adopt(UniqueFd fd, const std::string& path) {
    InputFile file;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return BrenikError::from_errno(errno);
    // A folder opens fine but cannot be read; say so now, as read() would.
    if (S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);
    file.fd_ = std::move(fd);
    file.path_ = path;
    file.regular_ = S_ISREG(st.st_mode);
    file.size_ = file.regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Inputs are read front to back once; a larger read-ahead helps uncached files.
    if (file.regular_) (void)::posix_fadvise(file.fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

Result<InputFile> InputFile::open(const std::string& path) {
    BRENIK_TRY(UniqueFd fd, open_for_reading(path, 0));
    return adopt(std::move(fd), path);
}

Result<InputFile> InputFile::open_regular(const std::string& path) {
    // O_NONBLOCK only for the open: a FIFO would otherwise wait there for a writer.
    BRENIK_TRY(UniqueFd fd, open_for_reading(path, O_NONBLOCK));
    BRENIK_TRY(InputFile file, adopt(std::move(fd), path));
    if (!file.regular_) return BrenikError::io("not a regular file");
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags >= 0) (void)::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

Result<std::size_t> InputFile::read_full(void* buffer, std::size_t size) {
    return brenik::read_full(fd_.get(), buffer, size);
}

Result<std::size_t> InputFile::read_full_at(void* buffer, std::size_t size, std::uint64_t offset) {
    return brenik::read_full_at(fd_.get(), buffer, size, offset);
}

}  // namespace brenik
