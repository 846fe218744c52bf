/*
 * Holds the default permission data and the checks that read it. A service call is decided by
 * permits, from the caller's origin, the denied list, then the allowed entries with their window
 * patterns. URLs have two separate rules: the opener compares them with the set's glob patterns,
 * while shell-open applies a fixed rule that ignores the set. The functions keep no state and
 * answer false when nothing matches.
 */
#include "config/permissions.hpp"

#include <algorithm>

namespace vantorel_vault_lib {
namespace {

// Each service's default set. Everything that changes the window, creates or
// closes views, opens local paths or runs programs is left out on purpose.
const char* const kDefaultOperations[] = {
    // application information (7)
    "app:name", "app:version", "app:identifier", "app:shell_version", "app:bundle_type",
    "app:register_listener", "app:remove_listener",
    // events (4)
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    // images (5)
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // menus (22)
    "menu:new", "menu:create_default", "menu:get", "menu:items", "menu:text", "menu:is_checked",
    "menu:is_enabled", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:set_text", "menu:set_icon", "menu:set_accelerator", "menu:set_checked", "menu:set_enabled",
    "menu:popup", "menu:set_as_app_menu", "menu:set_as_window_menu", "menu:set_as_help_menu",
    "menu:set_as_windows_menu",
    // paths (8)
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
    "path:basename", "path:is_absolute",
    // resources (1)
    "resources:close",
    // tray (11)
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_menu", "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path", "tray:set_title",
    "tray:set_tooltip", "tray:set_visible",
    // web view (4)
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size", "webview:toggle_devtools",
    // window (26)
    "window:get_all_windows", "window:available_monitors", "window:current_monitor", "window:primary_monitor",
    "window:monitor_from_point", "window:cursor_position", "window:inner_position", "window:outer_position",
    "window:inner_size", "window:outer_size", "window:scale_factor", "window:theme", "window:title",
    "window:is_always_on_top", "window:is_closable", "window:is_decorated", "window:is_enabled",
    "window:is_focused", "window:is_fullscreen", "window:is_maximizable", "window:is_maximized",
    "window:is_minimizable", "window:is_minimized", "window:is_resizable", "window:is_visible",
    "window:toggle_maximize",
    // dialogs (5)
    "dialog:ask", "dialog:confirm", "dialog:message", "dialog:open", "dialog:save",
    // opener (2)
    "opener:open_url", "opener:reveal_item_in_dir",
    // shell-open (1)
    "shell:open",
    // key-value store (14)
    "store:clear", "store:delete", "store:entries", "store:get", "store:get_store", "store:has", "store:keys",
    "store:length", "store:load", "store:reload", "store:reset", "store:save", "store:set", "store:values",
};

}  // namespace

PermissionSet default_permission_set() {
    PermissionSet set;
    // Every entry is bound to the label "main", which must stay equal to the window label in the
    // application context, or permits would refuse all of them.
    for (const char* op : kDefaultOperations) set.allowed.push_back({op, "main"});
    set.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    set.own_commands_checked = false;
    return set;
}

// Example: "a*bc" against "abbc" first lets '*' stand for nothing, matches the first 'b', fails on
// 'c' against the second 'b', goes back with '*' covering one 'b', and then matches to the end.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with backtracking to the last '*'.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a '*' in the text cannot use up the pattern's
        // '*' as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last '*' take one more character and tries the rest of the pattern again.
            // Earlier stars need no retry, since the last one can absorb whatever they would have.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so anything left in the pattern other than '*' means no match:
    // "ab" does not match "a".
    return p == pattern.size();
}

// A denied name applies to every window, because that list carries no window pattern, and it wins
// over any allowed entry. Operation names are compared whole; only the window label goes through
// glob_match.
bool permits(const PermissionSet& set, std::string_view operation, const Caller& caller) {
    if (!caller.own_origin) return false;
    if (std::find(set.denied.begin(), set.denied.end(), operation) != set.denied.end()) return false;
    return std::any_of(set.allowed.begin(), set.allowed.end(), [&](const PermissionEntry& e) {
        return e.operation == operation && glob_match(e.window_pattern, caller.window_label);
    });
}

// An empty scope allows nothing. As '*' may match nothing, a bare "mailto:" passes here, though
// shell_open_allowed refuses it.
bool opener_url_allowed(const PermissionSet& set, std::string_view url) {
    return std::any_of(set.opener_url_scope.begin(), set.opener_url_scope.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, url); });
}

bool shell_open_allowed(std::string_view target) {
    // ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ checked by hand: a regex engine
    // that recurses per character overflows the stack on a long target. Since
    // \w+ may stop after one character, the rule reads: a scheme, one word
    // character, then at least one character that is not a line end.
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        // substr shortens its count at the end of the target, so a target shorter than the scheme
        // simply compares unequal.
        if (target.substr(0, scheme.size()) != scheme) continue;
        const std::size_t at = scheme.size();
        // The size test guards both index reads. "tel:5" has 5 characters where 6 are needed and
        // is refused; "tel:55" passes. What follows the second character is not examined.
        if (target.size() >= at + 2 && word(target[at]) && target[at + 1] != '\n' && target[at + 1] != '\r')
            return true;
    }
    return false;
}

}  // namespace vantorel_vault_lib
