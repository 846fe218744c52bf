// A pipe or device given as the input to encrypt is read whole before the prompt,
// as a file would be, so its size, the progress lines and the form follow from it.
#pragma once

#include "utils/input_file.hpp"
#include "utils/result.hpp"

namespace vantorel_vault::cli {

// Copies everything `source` still holds into an anonymous in-memory file and
// opens that as a regular InputFile. Io when reading or storing fails.
brenik::Result<brenik::InputFile> spool_to_memory(brenik::InputFile& source);

}  // namespace vantorel_vault::cli
