/*
 * Turns a JSON object or array into one value pointer per expected key, and checks the message
 * left behind when the input is neither form or has the wrong length.
 */
#include <gtest/gtest.h>

#include "utils/json_record.hpp"

namespace {
// The order here sets the slots: "a" is slot 0 and "b" slot 1, for arrays by position too.
constexpr std::array<const char*, 2> kKeys = {"a", "b"};
}

TEST(JsonRecordTest, ObjectAndArrayFormsAndTheirRefusals) {
    std::string why;
    // The values point into the parsed document, which must outlive them.
    const auto object = nlohmann::json::parse(R"({"b": 2, "c": 3})");
    // The absent "a" gives a null pointer, and the unknown "c" is ignored.
    auto from_object = brenik::record_field_values(object, kKeys, "Pair", &why);
    ASSERT_TRUE(from_object);
    EXPECT_EQ((*from_object)[0], nullptr);
    EXPECT_EQ(*(*from_object)[1], 2);

    // An explicit null still counts as present: its slot points to a JSON null instead of being a
    // null pointer.
    const auto array = nlohmann::json::parse("[1, null]");
    auto from_array = brenik::record_field_values(array, kKeys, "Pair", &why);
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*(*from_array)[0], 1);
    EXPECT_TRUE((*from_array)[1]->is_null());

    struct Case {
        const char* json;
        const char* why;
    };
    for (const Case& c : {Case{"[1]", "invalid length 1, expected struct Pair with 2 elements"},
                          Case{"[1, 2, 3]", "invalid length 3, expected struct Pair with 2 elements"},
                          Case{"\"text\"", "invalid type: expected struct Pair"},
                          Case{"null", "invalid type: expected struct Pair"}}) {
        // Cleared so that a message from the previous case cannot satisfy this one.
        why.clear();
        EXPECT_FALSE(brenik::record_field_values(nlohmann::json::parse(c.json), kKeys, "Pair", &why)) << c.json;
        EXPECT_EQ(why, c.why) << c.json;
    }
}
