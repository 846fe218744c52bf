// The one UTF-8 codec and its replacement and escaping rules.
#include <gtest/gtest.h>

#include "utils/utf8.hpp"

using namespace brenik;

// Runs fixed byte strings through the UTF-8 helpers and compares exact results for lossy decoding,
// validity, prefixes, whitespace length and control escaping. The two table tests check two
// functions per row and derive the second verdict from the row itself. Literals such as "\xff" "b"
// are split because a hex escape would otherwise take in the following hex digit.
TEST(Utf8Test, LossyReplacesEachMaximalSubpartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},           // cut short: one replacement
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},       // overlong lead, then a stray continuation
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xe0\x9f" "A", "\xef\xbf\xbd\xef\xbf\xbd" "A"},  // second byte out of range: not a subpart
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(lossy_utf8(in), out) << in;
        // Valid text is exactly the text that lossy decoding leaves unchanged.
        EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    }
    // The limit counts characters: 2 keeps the two-byte é plus a. An invalid byte counts as one
    // and is kept unreplaced.
    EXPECT_EQ(utf8_prefix("\xc3\xa9" "abc", 2), "\xc3\xa9" "a");
    EXPECT_EQ(utf8_prefix("\xff\xff" "ab", 3), "\xff\xff" "a");
}

TEST(Utf8Test, UnicodeWhitespace) {
    EXPECT_EQ(unicode_whitespace_length("\t", 0), 1u);
    EXPECT_EQ(unicode_whitespace_length("x\xc2\xa0", 1), 2u);
    EXPECT_EQ(unicode_whitespace_length("\xe2\x80\x8a", 0), 3u);  // hair space
    EXPECT_EQ(unicode_whitespace_length("\xe2\x80\x8b", 0), 0u);  // zero-width space is not White_Space
    EXPECT_EQ(unicode_whitespace_length("\xe3\x80\x80", 0), 3u);
    EXPECT_EQ(unicode_whitespace_length("\xc2", 0), 0u);
}

TEST(Utf8Test, UnsafeControlsAreEscapedAndDetected) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain caf\xc3\xa9 \xe2\x80\x8b", "plain caf\xc3\xa9 \xe2\x80\x8b"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\n\r\t", "\\x1b[31mred\\x0a\\x0d\\x09"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
        {"txt.\xe2\x80\xae" "exe", "txt.\\u202eexe"},
        {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u2066\\u2069\\u200e\\u200f\\u061c"},
        {"bad\xff", "bad\\xff"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(escape_unsafe_controls(in), out) << in;
        // Rows starting with "plain" and the "bad\xff" row expect false: an invalid byte is
        // escaped, yet not reported as a control.
        EXPECT_EQ(has_unsafe_controls(in), in.find("plain") != 0 && in != "bad\xff") << in;
    }
}
