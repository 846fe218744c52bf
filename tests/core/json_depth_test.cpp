// The one nesting limit for JSON the program reads.
#include <gtest/gtest.h>

#include <string>

#include "utils/json_depth.hpp"

using namespace brenik;

namespace {
// Nesting peaks at depth because all openers come before all closers: arrays(2) is [[]].
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

TEST(JsonDepthTest, CountsOnlyStructureOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    // Each container counts one level, so an empty array already exceeds limit 0, while a bare
    // scalar or empty text has depth 0. The pair with stray closers shows that the depth may not
    // sink below zero: if it did, the three openers in the last one would end at -1 and pass limit
    // 2.
    const Case cases[] = {
        {"", 0, true},
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"[{}]", 1, false},
        {"[[],[],{}]", 2, true},  // siblings do not add up
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[", "\\", "]"])", 1, true},  // escaped quote and backslash keep the string's bounds
        {R"({"a\\": [[1]]})", 2, false},
        {"]]]][[", 2, true},  // stray closers do not buy room
        {"]]]][[[", 2, false},
        {arrays(kJsonMaxDepth), kJsonMaxDepth, true},
        {arrays(kJsonMaxDepth + 1), kJsonMaxDepth, false},
    };
    for (const Case& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text;
}

// Text that is too deep or malformed comes back as a discarded value, not as an exception. The
// default JSON type and the ordered one obey the same limit.
TEST(JsonDepthTest, BoundedParseRefusesDeepAndBrokenText) {
    EXPECT_EQ(parse_json_bounded(R"({"a": [1, {"b": null}]})")["a"][1].size(), 1u);
    EXPECT_TRUE(parse_json_bounded(arrays(kJsonMaxDepth)).is_array());
    EXPECT_TRUE(parse_json_bounded(arrays(kJsonMaxDepth + 1)).is_discarded());
    EXPECT_TRUE(parse_json_bounded(arrays(1000000)).is_discarded());
    EXPECT_TRUE(parse_json_bounded("{ not json").is_discarded());
    EXPECT_TRUE(parse_json_bounded<nlohmann::ordered_json>(arrays(300)).is_discarded());
    // The ordered type keeps insertion order; the default one sorts its keys and would give "a"
    // first.
    EXPECT_EQ(parse_json_bounded<nlohmann::ordered_json>(R"({"z": 1, "a": 2})").begin().key(), "z");
}
