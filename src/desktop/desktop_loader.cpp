/*
 * Finds the desktop module relative to the running executable, checks that it is readable, loads
 * it and calls its entry, whose result becomes the exit status. A step that fails goes to one
 * shared reporter, which prints the reason and supplies the failure status. The system's error
 * text is picked up right after the call that failed.
 */
#include "desktop/desktop_loader.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "desktop/desktop_module.hpp"

namespace vantorel_vault {
namespace {

int failure(const std::string& what) {
    const std::string line = "vantorel-vault: cannot start the desktop mode: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kDesktopStartFailure;
}

}  // namespace

std::string desktop_module_path() {
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return {};
    std::string folder(exe, static_cast<std::size_t>(length));
    // Keeps the last slash: /opt/app/bin/tool becomes /opt/app/bin/, ready for the relative part
    // to be appended.
    folder.erase(folder.find_last_of('/') + 1);
    return folder + "../lib/" + kDesktopModuleFolder + "/" + kDesktopModuleFile;
}

int run_desktop_module() {
    const std::string path = desktop_module_path();
    if (path.empty()) return failure(std::string("cannot find the program's own folder: ") + std::strerror(errno));
    if (access(path.c_str(), R_OK) != 0) return failure(path + ": " + std::strerror(errno));
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        return failure(reason != nullptr ? reason : "dlopen failed");
    }
    auto* entry = reinterpret_cast<BrenikDesktopMain*>(dlsym(module, kDesktopEntryName));
    if (entry == nullptr) {
        const char* reason = dlerror();
        return failure(reason != nullptr ? reason : "the desktop module has no entry");
    }
    // The module stays loaded: the process ends with it.
    return entry();
}

}  // namespace vantorel_vault
