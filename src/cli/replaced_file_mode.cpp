#include "cli/replaced_file_mode.hpp"

#include <sys/stat.h>

namespace vantorel_vault::cli {

KeepReplacedFileMode::KeepReplacedFileMode(const std::string& path) {
    struct stat existing {};
    if (stat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    // New files are created 0666 less the umask: masking what the old file lacks keeps its bits.
    saved_mask_ = umask(static_cast<mode_t>(~existing.st_mode & 0777));
    active_ = true;
}

KeepReplacedFileMode::~KeepReplacedFileMode() {
    if (active_) umask(saved_mask_);
}

}  // namespace vantorel_vault::cli
