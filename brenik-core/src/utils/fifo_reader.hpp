// The write end of a FIFO that an output is meant for: opened for its reader, or released.
#pragma once

#include <string>

namespace brenik {

// When `path` is a FIFO (links followed), opens and closes its write end without waiting: a
// reader blocked in its open, or in a read, sees the end of the data. Creates nothing, never
// blocks, and leaves any other kind of file, or nothing at the path, untouched.
void release_waiting_fifo_reader(const std::string& path);

// Opens `path` for writing as `> fifo` does: waiting until a reader opens it (a signal does not
// end the wait). The descriptor, or -1 with errno set.
int open_fifo_waiting_for_reader(const std::string& path);

}  // namespace brenik
