#include "desktop/desktop_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "desktop/desktop_module.hpp"
#include "utils/atomic_file.hpp"

extern "C" const unsigned char brenik_desktop_module_begin[];
extern "C" const unsigned char brenik_desktop_module_end[];

namespace vantorel_vault {
namespace {

// Kernels since 6.3 warn about memfds that do not say whether they may be executed;
// older ones reject the flag, so it is retried without.
constexpr unsigned int kMemfdExec = 0x0010U;

int failure(const std::string& what) {
    const std::string line = "vantorel-vault: cannot start the desktop mode: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kDesktopStartFailure;
}

int memory_file(const char* name) {
    int fd = memfd_create(name, MFD_CLOEXEC | kMemfdExec);
    if (fd < 0 && errno == EINVAL) fd = memfd_create(name, MFD_CLOEXEC);
    return fd;
}

// The embedded bytes were read once to fill the memory file; their pages need not
// stay resident for the window's lifetime.
void release_embedded_copy(const unsigned char* begin, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

int run_embedded_desktop() {
    const auto size = static_cast<std::size_t>(brenik_desktop_module_end - brenik_desktop_module_begin);
    const int fd = memory_file("vantorel-desktop");
    if (fd < 0) return failure(std::string("memfd_create: ") + std::strerror(errno));
    brenik::Status written = brenik::write_all(fd, brenik_desktop_module_begin, size);
    if (!written.ok()) {
        close(fd);
        return failure("writing the desktop module: " + written.error().display());
    }

    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The descriptor stays open (close-on-exec) so the module's path keeps naming it
    // for debuggers and for the loader's own bookkeeping.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        return failure(reason != nullptr ? reason : "dlopen failed");
    }
    auto* entry = reinterpret_cast<BrenikDesktopMain*>(dlsym(module, kDesktopEntryName));
    if (entry == nullptr) {
        const char* reason = dlerror();
        return failure(reason != nullptr ? reason : "the desktop module has no entry");
    }
    release_embedded_copy(brenik_desktop_module_begin, size);
    // The module stays loaded: the process ends with it.
    return entry();
}

}  // namespace vantorel_vault
