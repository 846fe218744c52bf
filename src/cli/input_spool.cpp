#include "cli/input_spool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "utils/atomic_file.hpp"

namespace vantorel_vault::cli {
namespace {

class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { if (fd_ >= 0) close(fd_); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

brenik::Result<brenik::InputFile> spool_to_memory(brenik::InputFile& source) {
    OwnedFd memory(memfd_create("vantorel-input", MFD_CLOEXEC));
    if (memory.get() < 0) return brenik::BrenikError::from_errno(errno);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        auto got = source.read_full(buffer.data(), buffer.size());
        if (!got.ok()) return std::move(got).error();
        if (*got == 0) break;
        BRENIK_CHECK(brenik::write_all(memory.get(), buffer.data(), *got));
        if (*got < buffer.size()) break;
    }
    // A fresh open gives a descriptor of its own, reading from the start.
    return brenik::InputFile::open("/proc/self/fd/" + std::to_string(memory.get()));
}

}  // namespace vantorel_vault::cli
