// The page's permission set and its checks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "config/permissions.hpp"

namespace vantorel_vault_lib {
namespace {

// Pins down the default permission set and the functions that judge requests. permits() looks at
// the operation, the window label and the origin together, and opener_url_allowed() at the URL
// patterns held in the set. shell_open_allowed() takes no set and applies its own rule to the
// target, while glob_match() is tested on bare patterns.
TEST(PermissionSet, HoldsEachServicesDefaultOperations) {
    const PermissionSet set = default_permission_set();
    EXPECT_EQ(set.allowed.size(), 110u);
    EXPECT_TRUE(set.denied.empty());
    EXPECT_FALSE(set.own_commands_checked);
    std::map<std::string, int> per_service;
    std::set<std::string> seen;
    for (const auto& e : set.allowed) {
        EXPECT_TRUE(seen.insert(e.operation).second) << e.operation;
        EXPECT_EQ(e.window_pattern, "main");
        // Counts by the part before the colon, so "window:set_size" would fall under "window".
        per_service[e.operation.substr(0, e.operation.find(':'))]++;
    }
    // These counts add up to the 110 entries expected above; adding or removing an operation
    // changes both.
    const std::map<std::string, int> expected = {
        {"app", 7},   {"event", 4},   {"image", 5},  {"menu", 22},   {"path", 8},  {"resources", 1}, {"tray", 11},
        {"webview", 4}, {"window", 26}, {"dialog", 5}, {"opener", 2}, {"shell", 1}, {"store", 14}};
    EXPECT_EQ(per_service, expected);
    EXPECT_EQ(set.opener_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(PermissionSet, ChecksOperationWindowAndOrigin) {
    const PermissionSet set = default_permission_set();
    // The second member says whether the page is of the program's own origin. Label and origin
    // must both fit, as the last rows show.
    const Caller main_page{"main", true};
    struct Case {
        const char* operation;
        Caller caller;
        bool allowed;
    };
    const Case cases[] = {
        // the six the page uses
        {"app:version", main_page, true},
        {"event:listen", main_page, true},
        {"event:unlisten", main_page, true},
        {"dialog:open", main_page, true},
        {"opener:reveal_item_in_dir", main_page, true},
        {"shell:open", main_page, true},
        // changing the window, views, local paths, programs: not granted
        {"window:set_size", main_page, false},
        {"window:set_position", main_page, false},
        {"window:set_title", main_page, false},
        {"window:close", main_page, false},
        {"window:create", main_page, false},
        {"webview:create_webview", main_page, false},
        {"webview:clear_all_browsing_data", main_page, false},
        {"opener:open_path", main_page, false},
        {"shell:execute", main_page, false},
        {"shell:spawn", main_page, false},
        {"shell:kill", main_page, false},
        {"shell:stdin_write", main_page, false},
        {"app:show", main_page, false},
        {"app:set_theme", main_page, false},
        {"app:default_window_icon", main_page, false},
        {"", main_page, false},
        {"dialog:open ", main_page, false},
        // another window, or a page that is not ours: nothing at all
        {"app:version", Caller{"other", true}, false},
        {"app:version", Caller{"Main", true}, false},
        {"app:version", Caller{"main", false}, false},
        {"dialog:open", Caller{"main", false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(permits(set, c.operation, c.caller), c.allowed)
            << c.operation << " from " << c.caller.window_label << (c.caller.own_origin ? "" : " (remote)");
}

TEST(PermissionSet, DeniedEntriesWin) {
    PermissionSet set = default_permission_set();
    // The operation stays in the allowed list as well, so this shows that a denial outweighs a
    // grant. dialog:save remains permitted: the entry affects only the operation it names.
    set.denied.push_back("dialog:open");
    EXPECT_FALSE(permits(set, "dialog:open", Caller{"main", true}));
    EXPECT_TRUE(permits(set, "dialog:save", Caller{"main", true}));
}

TEST(PermissionSet, OpenerScope) {
    const PermissionSet set = default_permission_set();
    for (const char* url : {"https://www.example.org/download", "http://x", "mailto:someone@example.org",
                            "tel:+3312345", "https://"})
        EXPECT_TRUE(opener_url_allowed(set, url)) << url;
    for (const char* url : {"file:///etc/passwd", "/etc/passwd", "ftp://example.org/", "javascript:alert(1)",
                            "HTTPS://example.org", " https://example.org", "vantorel://app/index.html", ""})
        EXPECT_FALSE(opener_url_allowed(set, url)) << url;
}

TEST(PermissionSet, ShellOpenRule) {
    for (const char* target : {"https://example.org", "http://a.b", "mailto:ab@c", "tel:0612", "https://x/y"})
        EXPECT_TRUE(shell_open_allowed(target)) << target;
    // a word character must follow the scheme, and something after it
    for (const char* target : {"https://", "https://x", "https:///etc/passwd", "mailto:", "tel:+33",
                               "file:///etc/passwd", "/usr/bin/xterm", "ftp://example.org", "xdg-open https://a.b",
                               "javascript:alert(1)", ""})
        EXPECT_FALSE(shell_open_allowed(target)) << target;
    // line ends: the character after the first word character must not be one
    EXPECT_FALSE(shell_open_allowed("tel:1\n"));
    // A carriage return counts as a line end, just like the newline above.
    EXPECT_FALSE(shell_open_allowed("https://a\rb"));
    // Here b follows the first word character, which satisfies the rule; the line end after it no
    // longer matters.
    EXPECT_TRUE(shell_open_allowed("https://ab\n"));
    // a very long target is judged, not a crash
    EXPECT_TRUE(shell_open_allowed("https://a" + std::string(1 << 20, 'x')));
    // Length does not change the verdict: a tail of 1,048,576 characters leaves the wrong scheme
    // refused.
    EXPECT_FALSE(shell_open_allowed("ftp://a" + std::string(1 << 20, 'x')));
}

// A pattern has to cover the whole text: "a*c" fails on "abcd" because d is left over, and "main"
// without a star fails on "main2". A star may stand for no characters at all, as "*" against the
// empty text shows.
TEST(PermissionSet, GlobMatch) {
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("ma*", "main"));
}

}  // namespace
}  // namespace vantorel_vault_lib
