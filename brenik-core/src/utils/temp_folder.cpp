#include "utils/temp_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "utils/paths.hpp"

namespace brenik {

std::string system_temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

Result<PrivateTempFolder> PrivateTempFolder::create() {
    std::string pattern = path_join(system_temp_folder(), "vantorel-XXXXXX");
    // mkdtemp creates exclusively with mode 0700: nobody else can have planted anything inside.
    if (::mkdtemp(pattern.data()) == nullptr) return BrenikError::from_errno(errno);
    PrivateTempFolder folder;
    folder.path_ = std::move(pattern);
    return folder;
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept { *this = std::move(other); }

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

void PrivateTempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    // remove_all removes symbolic links themselves, never what they point to.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace brenik
