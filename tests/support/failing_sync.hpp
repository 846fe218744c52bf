// A disk that fails to flush, for the test binary that includes this: its own fsync() stands
// in for the system's (the executable's definition comes first for the core library too).
// Include it in one source file per test binary only.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace brenik::test {

// Which flushes fail with EIO: a folder's (after an output took its name) or a regular
// file's (before it did).
enum class FailingSync { None, Folder, File };
inline std::atomic<FailingSync> g_failing_sync{FailingSync::None};

}  // namespace brenik::test

extern "C" int fsync(int fd) {
    using brenik::test::FailingSync;
    struct stat st {};
    const FailingSync failing = brenik::test::g_failing_sync;
    if (failing != FailingSync::None && ::fstat(fd, &st) == 0 &&
        (failing == FailingSync::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        errno = EIO;
        return -1;
    }
    using FsyncFn = int (*)(int);
    static const auto real = reinterpret_cast<FsyncFn>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
