// A pipe or device given as the input to encrypt is read whole before the prompt,
// as a file would be, so its size, the progress lines and the form follow from it.
#pragma once

#include "utils/input_file.hpp"
#include "utils/result.hpp"

namespace vantorel_vault::cli {

// Copies everything `source` still holds into an unnamed file in the temporary folder
// ($TMPDIR) and gives that back as a regular InputFile. On the disk rather than in memory,
// so an endless device fills at most the temporary folder and then fails with the
// ordinary write error. Io when reading or storing fails.
brenik::Result<brenik::InputFile> spool_to_temporary_file(brenik::InputFile& source);

}  // namespace vantorel_vault::cli
