// An output replaced under --force keeps the read and write permissions of the file
// it replaces, as rewriting that file in place would: a private file stays private.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantorel_vault::cli {

// While alive, new files get the read/write bits of the regular file now at `path`
// (through the process umask; the command line has one thread). Nothing changes when
// no regular file is there.
class KeepReplacedFileMode {
public:
    explicit KeepReplacedFileMode(const std::string& path);
    ~KeepReplacedFileMode();
    KeepReplacedFileMode(const KeepReplacedFileMode&) = delete;
    KeepReplacedFileMode& operator=(const KeepReplacedFileMode&) = delete;

private:
    bool active_ = false;
    mode_t saved_mask_ = 0;
};

}  // namespace vantorel_vault::cli
