// The application configuration built into the executable: identity, package
// information, the one window, the page's files and the permission set.
#pragma once

#include <span>
#include <string>

#include "config/permissions.hpp"
#include "config/page_assets.hpp"

namespace vantorel_vault_lib {

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string start_path;  // relative to the page's own origin
    std::string title;
    int inner_width = 0;
    int inner_height = 0;
    bool resizable = false;
};

struct ApplicationContext {
    std::string identifier;
    PackageInfo package;
    WindowConfig window;
    std::span<const PageAsset> assets;
    PermissionSet permissions;
    std::string update_origin;  // the only remote origin the page may fetch from
};

// The settings store's file in the application data folder; no other store may write it.
inline constexpr const char* kSettingsFileName = "settings.json";

// Builds the configuration; run once at start-up on a thread of its own.
ApplicationContext generate_application_context();

}  // namespace vantorel_vault_lib
