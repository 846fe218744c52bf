#include "cli/input_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/fd_io.hpp"
#include "utils/paths.hpp"
#include "utils/temp_folder.hpp"
#include "utils/unique_fd.hpp"

namespace vantorel_vault::cli {
namespace {

// Unnamed from the start where the file system allows (O_TMPFILE); else named for an instant.
brenik::Result<brenik::UniqueFd> unnamed_temporary_file() {
    const std::string folder = brenik::system_temp_folder();
    brenik::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    std::string pattern = brenik::path_join(folder, "vantorel-input-XXXXXX");
    fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return brenik::BrenikError::from_errno(errno);
    ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

brenik::Result<brenik::InputFile> spool_to_temporary_file(brenik::InputFile& source) {
    BRENIK_TRY(brenik::UniqueFd spool, unnamed_temporary_file());
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        BRENIK_TRY(std::size_t got, source.read_full(buffer.data(), buffer.size()));
        if (got == 0) break;
        BRENIK_CHECK(brenik::write_all(spool.get(), buffer.data(), got));
        if (got < buffer.size()) break;
    }
    if (::lseek(spool.get(), 0, SEEK_SET) != 0) return brenik::BrenikError::from_errno(errno);
    return brenik::InputFile::adopt(std::move(spool), source.path());
}

}  // namespace vantorel_vault::cli
