// Where the application keeps its per-user files: "$XDG_DATA_HOME/<app id>",
// falling back to "~/.local/share/<app id>". Resolved at every call so that
// tests (and users) can point XDG_DATA_HOME elsewhere.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace brenik::platform {

// The application identifier, a build-time setting that names the data folder.
inline constexpr const char* kApplicationIdentifier = "com.vantorel.radir";

// The folder path; does not create it.
std::string app_data_folder();

// Where the application keeps what can be rebuilt (the web view's caches): "$XDG_CACHE_HOME/<app id>",
// falling back to "~/.cache/<app id>". Does not create it.
std::string app_cache_folder();

// Creates every missing folder of `path` with mode 0700 (existing ones are kept).
Status make_private_folders(const std::string& path);

// The folder, created (with parents) as 0700 when missing.
Result<std::string> ensure_app_data_folder();

}  // namespace brenik::platform
