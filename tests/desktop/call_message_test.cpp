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

// The call's reader is the program's own (it leaves no unwiped copy of a string behind): it
// reads what the JSON library reads, to the same value, and refuses what the library refuses.
TEST(CallMessage, ReadsAsTheJsonLibraryDoes) {
    const char* read_alike[] = {
        R"({"cmd":"decrypt_file","args":{"filePath":"/tmp/a b.cry","password":"p\"w\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00 é€😀","outputPath":null},"frame":"k"})",
        R"( [0, -0, 12, -3, 1.5, -2.5e-3, 1E+2, 18446744073709551615, 18446744073709551616, true, false, null, [], {}, ""] )",
        R"({"a":1,"a":{"b":"second"},"c":[{"d":[[]]}]})",
        R"("\u0000")",
    };
    for (const char* text : read_alike) {
        const CallMessage read = read_call_message(text);
        ASSERT_FALSE(read.refusal) << text;
        EXPECT_EQ(read.message, nlohmann::json::parse(text)) << text;
    }
    const char* refused_alike[] = {
        "01", "1.", ".5", "-", "1e", "+1", "tru", "nul", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]",
        "\"a\tb\"", "\"\\x\"", "\"\\u12\"", "\"unterminated", "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "{} x",
    };
    for (const char* text : refused_alike) {
        ASSERT_FALSE(nlohmann::json::accept(text)) << text;
        const CallMessage read = read_call_message(text);
        ASSERT_TRUE(read.refusal) << text;
        EXPECT_EQ(*read.refusal, "a call must be one JSON value") << text;
    }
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
