// Paths that name a process's open descriptor rather than a file: an entry of /proc/<pid>/fd
// or /proc/<pid>/task/<tid>/fd, however it is reached (/dev/fd/N, /dev/stdout, /proc/self,
// /proc/thread-self, a symbolic link, a ".." on the way). Opening such a path reopens what the
// descriptor holds (a pipe, a socket, a terminal), whatever file name the user thought of.
#pragma once

#include <optional>
#include <string>

namespace brenik {

struct NamedDescriptor {
    bool own = false;  // a descriptor of this process (any of its threads)
    int fd = -1;       // -1 when the entry's name is not a descriptor number
};

// The descriptor `path` leads to, following symbolic links at its last component and
// resolving the folders on the way; none for any other path. Nothing is opened.
std::optional<NamedDescriptor> descriptor_named_by(const std::string& path);

}  // namespace brenik
