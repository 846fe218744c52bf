// The system's temporary folder, and files of our own in it that have no name.
#pragma once

#include <string>

#include "utils/result.hpp"
#include "utils/unique_fd.hpp"

namespace brenik {

// $TMPDIR when set and non-empty, else /tmp.
std::string system_temp_folder();

// A file without a name in the system's temporary folder, open for reading and writing:
// whatever ends the process, nothing of it stays behind. Where the file system has no
// unnamed files (O_TMPFILE) it is named only for the instant between its creation and its
// removal. Io with the system text when it cannot be made.
Result<UniqueFd> create_unnamed_temp_file();

// A path that opens the file behind `fd` while it stays open ("/proc/self/fd/N"), for the
// readers and writers that take paths.
std::string descriptor_path(int fd);

}  // namespace brenik
