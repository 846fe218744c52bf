/*
 * Pins how paths are split into name, stem, extension and parent, how they are joined, which
 * stored names are usable, and how UTF-8 is checked or repaired. Path cases are plain strings and
 * need no files on disk. Results that may be absent go through one helper, so an absent value and
 * an empty one stay distinct in the tables.
 */
#include <gtest/gtest.h>

#include "utils/paths.hpp"
#include "utils/utf8.hpp"

using namespace brenik;

namespace {
// Stands for an absent value: "notes" has no extension, while "a." has an empty one.
constexpr const char* kNone = "<none>";
std::string shown(const std::optional<std::string>& v) { return v ? *v : kNone; }
}  // namespace

TEST(PathsTest, NameStemExtensionParent) {
    struct Case {
        const char* path;
        const char* name;
        const char* stem;
        const char* extension;
        const char* parent;
    };
    // The last dot splits stem from extension unless it is the leading one, so ".profile" is all
    // stem but "..x" gives "." and "x". Repeated slashes, a trailing slash and inner "." parts are
    // skipped, while a leading "." survives as the parent of "./a". A final ".." is no name,
    // though it still has a parent.
    const Case cases[] = {
        {"docs/report.pdf", "report.pdf", "report", "pdf", "docs"},
        {"/docs/report.pdf", "report.pdf", "report", "pdf", "/docs"},
        {"report.pdf", "report.pdf", "report", "pdf", ""},
        {"docs/report.tar.gz", "report.tar.gz", "report.tar", "gz", "docs"},
        {".profile", ".profile", ".profile", kNone, ""},
        {"notes", "notes", "notes", kNone, ""},
        {"a.", "a.", "a", "", ""},
        {"..x", "..x", ".", "x", ""},
        {"a/b/", "b", "b", kNone, "a"},
        {"a/b/.", "b", "b", kNone, "a"},
        {"a//b", "b", "b", kNone, "a"},
        {"a/./b", "b", "b", kNone, "a"},
        {"./a", "a", "a", kNone, "."},
        {"/a", "a", "a", kNone, "/"},
        {"a/..", kNone, kNone, kNone, "a"},
        {"..", kNone, kNone, kNone, ""},
        {".", kNone, kNone, kNone, ""},
        {"/", kNone, kNone, kNone, kNone},
        {"", kNone, kNone, kNone, kNone},
        {"X.ZIP", "X.ZIP", "X", "ZIP", ""},
        {"dir/.cry", ".cry", ".cry", kNone, "dir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(path_file_name(c.path)), c.name) << c.path;
        EXPECT_EQ(shown(path_file_stem(c.path)), c.stem) << c.path;
        EXPECT_EQ(shown(path_extension(c.path)), c.extension) << c.path;
        EXPECT_EQ(shown(path_parent(c.path)), c.parent) << c.path;
    }
}

TEST(PathsTest, StoredNameFinalComponent) {
    EXPECT_EQ(shown(stored_name_final_component("report.pdf")), "report.pdf");
    EXPECT_EQ(shown(stored_name_final_component("docs/report.pdf")), "report.pdf");
    EXPECT_EQ(shown(stored_name_final_component("../../x")), "x");
    EXPECT_EQ(shown(stored_name_final_component("/tmp/x")), "x");
    // A backslash is an ordinary character here, not a separator.
    EXPECT_EQ(shown(stored_name_final_component("a\\b")), "a\\b");
    // Stricter than path_file_name: a trailing slash leaves no name, where "a/b/" above gives "b".
    // The explicit length 5 is needed to carry the NUL, since the view would otherwise end at
    // "ev".
    for (std::string_view unusable : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                      std::string_view("docs/"), std::string_view("a/.."),
                                      std::string_view("ev\0il", 5)}) {
        EXPECT_EQ(shown(stored_name_final_component(unusable)), kNone);
    }
}

// An empty or slash-ended folder gets no extra slash, and an absolute second part replaces the
// first.
TEST(PathsTest, Join) {
    EXPECT_EQ(path_join("", "vantorel_notes.cry"), "vantorel_notes.cry");
    EXPECT_EQ(path_join("docs", "x.cry"), "docs/x.cry");
    EXPECT_EQ(path_join("/", "x.cry"), "/x.cry");
    EXPECT_EQ(path_join("docs/", "x.cry"), "docs/x.cry");
    EXPECT_EQ(path_join("docs", "/abs"), "/abs");
}

TEST(Utf8Test, StrictCheckAndLossyText) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
    // The literal is split because "b" is a hex digit and would be read as part of the \xff
    // escape.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    // The two bytes of one cut-off character become a single U+FFFD, not one each.
    EXPECT_EQ(lossy_utf8("\xe2\x82" "x"), "\xef\xbf\xbd" "x");
}
