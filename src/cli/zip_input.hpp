// The two ZIP operations the command line needs. The .cry copied out of an archive has no
// name: it lives only as long as the command, and a kill leaves nothing of it behind.
#pragma once

#include <string>

#include "utils/result.hpp"
#include "zip/extract.hpp"

namespace vantorel_vault::cli {

// Whether the file starts with a ZIP local file header; Io when it cannot be read.
brenik::Result<bool> zip_has_local_header(const std::string& path);

// The archive's only .cry, copied into an unnamed temporary file.
class ExtractedCry {
public:
    static brenik::Result<ExtractedCry> extract(const std::string& archive);

    // What the readers open.
    const std::string& path() const { return path_; }
    // For the user: the entry's name in the temporary folder, controls escaped.
    const std::string& display_path() const { return display_path_; }

private:
    ExtractedCry() = default;
    brenik::zip::ExtractedEntry copy_;
    std::string path_;
    std::string display_path_;
};

}  // namespace vantorel_vault::cli
