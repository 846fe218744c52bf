/*
 * Copies the rest of an input into an unnamed temporary file in blocks of 1 MiB, then hands that
 * file on as a new InputFile which keeps the source's path.
 */
#include "cli/input_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "utils/fd_io.hpp"
#include "utils/temp_folder.hpp"
#include "utils/unique_fd.hpp"

namespace vantorel_vault::cli {

brenik::Result<brenik::InputFile> spool_to_temporary_file(brenik::InputFile& source) {
    BRENIK_TRY(brenik::UniqueFd spool, brenik::create_unnamed_temp_file());
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        BRENIK_TRY(std::size_t got, source.read_full(buffer.data(), buffer.size()));
        if (got == 0) break;
        BRENIK_CHECK(brenik::write_all(spool.get(), buffer.data(), got));
        // A block that is not full is taken as the end of the input, which saves one more read.
        if (got < buffer.size()) break;
    }
    // Writing left the offset at the end of the copy; without this step a reader would begin there
    // and find nothing.
    if (::lseek(spool.get(), 0, SEEK_SET) != 0) return brenik::BrenikError::from_errno(errno);
    return brenik::InputFile::adopt(std::move(spool), source.path());
}

}  // namespace vantorel_vault::cli
