// Reading the JSON text of a page call: what cannot be read is refused with its cause.
#include <gtest/gtest.h>

#include <string>

#include "shell/call_message.hpp"

namespace vantorel_vault_lib::shell {
namespace {

// A call whose argument nests `levels` arrays inside the message object and its args.
std::string call_nested(int levels) {
    return R"({"cmd":"save_identity","args":{"certificate":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}}";
}

TEST(CallMessage, ReadsCallsUpToTheNestingLimit) {
    const CallMessage read = read_call_message(R"({"cmd":"get_platform","args":{"t":"\ud83d\ude00 \\ud800"}})");
    ASSERT_FALSE(read.refusal) << *read.refusal;
    EXPECT_EQ(read.message["args"]["t"], "\xF0\x9F\x98\x80 \\ud800");  // a pair, and a backslash before "ud800"

    EXPECT_FALSE(read_call_message(call_nested(254)).refusal);  // 256 levels with the message and its args
    const CallMessage deep = read_call_message(call_nested(255));
    ASSERT_TRUE(deep.refusal);
    EXPECT_EQ(*deep.refusal, "a call may nest at most 256 levels deep");
    EXPECT_EQ(*read_call_message(call_nested(100000)).refusal, *deep.refusal);
}

TEST(CallMessage, RefusesEachUnreadableTextWithItsCause) {
    const std::string lone = "a call's text may not hold a lone UTF-16 surrogate (half of a pair, no character)";
    const std::string not_json = "a call must be one JSON value";
    const struct {
        const char* text;
        const std::string& refusal;
    } cases[] = {
        {R"({"cmd":"x","args":{"t":"\ud800"}})", lone},          // a high half at the end of a string
        {R"({"cmd":"x","args":{"t":"\uDBFFz"}})", lone},         // followed by a character
        {R"({"cmd":"x","args":{"t":"\ud800\u0041"}})", lone},    // followed by an escape that is no low half
        {R"({"cmd":"x","args":{"t":"\udc00\ud800"}})", lone},    // a low half first
        {R"({"cmd":"x","args":{"\ud800":1}})", lone},            // in a key
        {R"({"cmd":"x","args":{"t":"\\\ud800"}})", lone},        // after an escaped backslash
        {R"({"cmd":"x","args":)", not_json},
        {R"({"cmd":"x"} {})", not_json},
        {"", not_json},
    };
    for (const auto& c : cases) {
        const CallMessage read = read_call_message(c.text);
        ASSERT_TRUE(read.refusal) << c.text;
        EXPECT_EQ(*read.refusal, c.refusal) << c.text;
    }
}

}  // namespace
}  // namespace vantorel_vault_lib::shell
