// A FIFO named as the output is opened as `> fifo` opens it: before any work, waiting for its
// reader. The reader then gets the whole output, or the end of the data when the run fails, and
// never waits without end for a writer that gave up or came too late.
#pragma once

#include <string>

#include "utils/result.hpp"
#include "utils/unique_fd.hpp"

namespace vantorel_vault::cli {

class FifoOutput {
public:
    // Opens `path` for writing when it is a FIFO, waiting for its reader; nothing otherwise.
    static brenik::Result<FifoOutput> open_if_fifo(const std::string& path);

    // What the engine writes to: the open end (through its descriptor's path), or `path` itself.
    const std::string& write_path() const { return write_path_; }

private:
    brenik::UniqueFd end_;
    std::string write_path_;
};

}  // namespace vantorel_vault::cli
