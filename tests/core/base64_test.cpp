/*
 * Pins the Base64 helpers down from three sides. Fixed pairs settle the encoder's alphabet and
 * padding, and a table of texts holds the decoder to canonical spelling. A round trip over lengths
 * 0 to 300 then ties both directions together, and data encoded in two appended pieces must match
 * a single call.
 */
#include <gtest/gtest.h>

#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "utils/base64.hpp"

using namespace brenik;

TEST(Base64Test, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(std::string_view("")), "");
    EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(std::string_view("foo")), "Zm9v");
    EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
    // The bits 111110 111111 1111 give the indexes 62, 63 and, filled up with two zero bits, 60,
    // so both non-alphanumeric characters occur.
    EXPECT_EQ(base64_encode(test::hex("fbff")), "+/8=");
    // 3145728 bytes are 1048576 groups of three, at four characters each.
    EXPECT_EQ(base64_encoded_length(3145728), 4194304u);
}

TEST(Base64Test, DecodesOnlyCanonicalText) {
    struct Case {
        const char* text;
        const char* hex;  // nullptr: must be refused
    };
    // Zh== differs from Zg== in the leftover bits alone, so a lenient decoder would return 66 for
    // both.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "66"},
        {"Zm8=", "666f"},
        {"Zm9vYmFy", "666f6f626172"},
        {"+/8=", "fbff"},
        {"Zh==", nullptr},       // unused low bits set
        {"Zm9=", nullptr},       // unused low bits set
        {"Zg", nullptr},         // padding missing
        {"Zg=", nullptr},        // length not a multiple of 4
        {"Zg===", nullptr},
        {"Zm9v\n", nullptr},     // line break
        {"Zm 9v", nullptr},      // blank
        {"Zm9v====", nullptr},   // padding without need
        {"Z===", nullptr},
        {"Zg==Zg==", nullptr},   // padding in the middle
        {"=Zg=", nullptr},
        {"Zm-v", nullptr},       // URL-safe alphabet
        {"Zm_v", nullptr},
        {"Zm9v\xc3\xa9", nullptr},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        if (c.hex) {
            ASSERT_TRUE(decoded.ok()) << c.text;
            EXPECT_EQ(test::to_hex(*decoded), c.hex) << c.text;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.text;
            EXPECT_EQ(decoded.error().kind(), BrenikError::Kind::Base64Decoding);
        }
    }
}

TEST(Base64Test, RoundTripsEveryLengthAndPiecewiseEncodingJoinsUp) {
    const Bytes data = test::pseudo_random_bytes(300, 7);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        ByteView view(data.data(), n);
        auto decoded = base64_decode(base64_encode(view));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, Bytes(view.begin(), view.end()));
    }
    std::string pieces;
    // 99 is a multiple of 3, so the first piece ends without padding; a cut at 100 would leave
    // padding in the middle.
    base64_encode_append(ByteView(data.data(), 99), pieces);
    base64_encode_append(ByteView(data.data() + 99, 201), pieces);
    EXPECT_EQ(pieces, base64_encode(data));
}
