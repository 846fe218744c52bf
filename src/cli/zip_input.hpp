// The two ZIP operations the command line needs, with the system's temporary
// folder as the extraction destination.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace vantorel_vault::cli {

// Whether the file starts with a ZIP local file header; Io when it cannot be read.
brenik::Result<bool> zip_has_local_header(const std::string& path);

// Extracts the archive's only .cry into a fresh folder under the temporary folder.
brenik::Result<std::string> extract_single_cry(const std::string& archive);

}  // namespace vantorel_vault::cli
