// What the page may call of the shell's own services, kept as data: allowed
// operations bound to the main window and the page the program serves itself,
// plus the opener's URL scope. The program's own commands are not looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel_vault_lib {

struct PermissionEntry {
    std::string operation;       // "<service>:<operation>", e.g. "dialog:open"
    std::string window_pattern;  // the window label it applies to
};

struct PermissionSet {
    std::vector<PermissionEntry> allowed;
    std::vector<std::string> denied;
    std::vector<std::string> opener_url_scope;  // glob patterns, '*' any run of characters
    bool own_commands_checked = false;
};

// The set built into the program: every service's default operations.
PermissionSet default_permission_set();

// Who is calling: the window's label and whether the page is our own.
struct Caller {
    std::string_view window_label;
    bool own_origin;
};

// True when `operation` may run for `caller` (denied first, then allowed).
bool permits(const PermissionSet& set, std::string_view operation, const Caller& caller);

// The opener's scope: true when `url` matches one of the set's patterns.
bool opener_url_allowed(const PermissionSet& set, std::string_view url);

// The shell-open rule: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target);

// '*' matches any run of characters (also empty); everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vantorel_vault_lib
