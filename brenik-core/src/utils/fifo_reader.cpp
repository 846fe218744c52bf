#include "utils/fifo_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/paths.hpp"

namespace brenik {

void release_waiting_fifo_reader(const std::string& path) {
    if (path_has_nul(path)) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    // Without a reader the open fails with ENXIO: there is then nobody to release.
    const int end = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (end >= 0) ::close(end);
}

int open_fifo_waiting_for_reader(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace brenik
