// The two ZIP operations the command line needs. The .cry copied out of an archive
// lives in a private folder under the temporary folder for as long as the command runs.
#pragma once

#include <memory>
#include <string>

#include "cli/interrupt_cleanup.hpp"
#include "utils/result.hpp"
#include "utils/temp_folder.hpp"

namespace vantorel_vault::cli {

// Whether the file starts with a ZIP local file header; Io when it cannot be read.
brenik::Result<bool> zip_has_local_header(const std::string& path);

// The archive's only .cry, extracted into a fresh private folder that is removed with
// everything in it when this object dies, whatever the outcome, and on Ctrl-C or kill.
class ExtractedCry {
public:
    static brenik::Result<ExtractedCry> extract(const std::string& archive);

    const std::string& path() const { return path_; }

private:
    ExtractedCry() = default;
    // Declared first, so the folder goes while an interrupt would still remove it.
    std::unique_ptr<RemovedOnInterrupt> cleanup_;
    brenik::PrivateTempFolder folder_;
    std::string path_;
};

}  // namespace vantorel_vault::cli
