/*
 * Opens nameless scratch files in the folder system_temp_folder picks: O_TMPFILE comes first, and
 * when that open fails for whatever reason, mkostemp followed by unlink does the same in two
 * steps.
 */
#include "utils/temp_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "utils/paths.hpp"

namespace brenik {

std::string system_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

Result<UniqueFd> create_unnamed_temp_file() {
    const std::string folder = system_temp_folder();
    // O_EXCL: this file is never given a name later either.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    std::string pattern = path_join(folder, "vantorel-XXXXXX");
    // mkostemp writes the chosen name over the six X in place, so unlink must use pattern after
    // this call.
    fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return BrenikError::from_errno(errno);
    ::unlink(pattern.c_str());
    return fd;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace brenik
