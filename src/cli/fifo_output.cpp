#include "cli/fifo_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/fifo_reader.hpp"
#include "utils/temp_folder.hpp"

namespace vantorel_vault::cli {

brenik::Result<FifoOutput> FifoOutput::open_if_fifo(const std::string& path) {
    FifoOutput output;
    output.write_path_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return output;
    const int fd = brenik::open_fifo_waiting_for_reader(path);
    if (fd < 0) return brenik::BrenikError::from_errno(errno);
    output.end_.reset(fd);
    // Without /proc the end has no path: the FIFO is then opened again when the output is whole.
    const std::string through = brenik::descriptor_path(fd);
    if (::access(through.c_str(), W_OK) == 0) output.write_path_ = through;
    return output;
}

}  // namespace vantorel_vault::cli
