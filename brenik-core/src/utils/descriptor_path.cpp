/*
 * Finds out whether a path ends at an entry of a process's descriptor folder under /proc. Each
 * pass resolves the folder of the current path and checks its shape; without a match, the last
 * component is followed as one symbolic link and the result is tried next. The search gives up at
 * something that is not a link, on a failed link read or at the hop limit, which also ends link
 * loops.
 */
#include "utils/descriptor_path.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "utils/paths.hpp"

namespace brenik {
namespace {

// The parts are views into the characters of path, so that text must outlive them. Repeated
// slashes yield no empty part.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A resolved folder "/proc/<pid>/fd" or "/proc/<pid>/task/<tid>/fd": the pid, else none.
std::optional<std::string> descriptor_folder_owner(const std::string& resolved) {
    const auto parts = components(resolved);
    const bool fd_folder = (parts.size() == 3 && parts[2] == "fd") ||
                           (parts.size() == 5 && parts[2] == "task" && parts[4] == "fd");
    if (!fd_folder || parts[0] != "proc") return std::nullopt;
    return std::string(parts[1]);
}

int descriptor_number(const std::string& name) {
    if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long number = std::strtol(name.c_str(), nullptr, 10);
    return number > INT_MAX ? -1 : static_cast<int>(number);
}

std::string folder_of(const std::string& path) {
    const std::string parent = path_parent(path).value_or(path.empty() ? "." : "/");
    return parent.empty() ? "." : parent;
}

}  // namespace

std::optional<NamedDescriptor> descriptor_named_by(const std::string& path) {
    if (path_has_nul(path)) return std::nullopt;
    std::string at = path;
    for (int hops = 0; hops <= 40; ++hops) {
        const std::string folder = folder_of(at);
        char resolved[PATH_MAX];
        // The folder is tested before the last component is read: an entry such as /dev/fd/3 is
        // itself a link, and following it would lose the number 3.
        if (::realpath(folder.c_str(), resolved) != nullptr) {
            if (auto owner = descriptor_folder_owner(resolved)) {
                NamedDescriptor named;
                named.own = *owner == std::to_string(::getpid());
                named.fd = descriptor_number(path_file_name(at).value_or(""));
                return named;
            }
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), link, sizeof link);
        // readlink cuts a long target without an error and adds no terminator, so a full buffer
        // counts as truncated.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof link) return std::nullopt;
        at = path_join(folder, std::string_view(link, static_cast<std::size_t>(n)));
    }
    return std::nullopt;
}

}  // namespace brenik
