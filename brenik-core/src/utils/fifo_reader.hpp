// Ending the wait of a reader blocked in its open of a FIFO that an output was meant for.
#pragma once

#include <string>

namespace brenik {

// When `path` is a FIFO (links followed), opens and closes its write end without waiting: a
// reader blocked in its open, or in a read, sees the end of the data. Creates nothing, never
// blocks, and leaves any other kind of file, or nothing at the path, untouched.
void release_waiting_fifo_reader(const std::string& path);

}  // namespace brenik
