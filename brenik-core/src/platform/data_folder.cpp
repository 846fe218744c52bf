/*
 * Works out the per-user data and cache folders from the environment and creates folder chains.
 * Both lookups share user_folder, which asks for the home folder when the XDG variable is
 * unusable; ensure_app_data_folder then creates the data folder and returns its path.
 */
#include "platform/data_folder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace brenik::platform {
namespace {

// An empty HOME counts as unset; next comes the password database entry, then /tmp.
std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// "$<variable>/<app id>" when the variable holds an absolute path, else "<home><fallback>/<app id>".
std::string user_folder(const char* variable, const char* fallback_under_home) {
    const char* xdg = std::getenv(variable);
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : home_folder() + fallback_under_home;
    return base + "/" + kApplicationIdentifier;
}

}  // namespace

// Goes from the top down, as mkdir creates one level per call: "/a/b" gives "/a", then "/a/b". The
// exit test follows the mkdir so that the last component is created too.
Status make_private_folders(const std::string& path) {
    std::size_t pos = 1;
    while (true) {
        pos = path.find('/', pos);
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return BrenikError::from_errno(errno);
        }
        if (pos == std::string::npos) break;
        ++pos;
    }
    return {};
}

std::string app_data_folder() { return user_folder("XDG_DATA_HOME", "/.local/share"); }

std::string app_cache_folder() { return user_folder("XDG_CACHE_HOME", "/.cache"); }

Result<std::string> ensure_app_data_folder() {
    std::string folder = app_data_folder();
    BRENIK_CHECK(make_private_folders(folder));
    return folder;
}

}  // namespace brenik::platform
