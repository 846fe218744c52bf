/*
 * Checks the text and byte handling behind card reading with fixed inputs, so no daemon, reader or
 * card is needed. Reader names are turned into short token names, raw bytes into valid UTF-8, and
 * card objects are searched for a certificate.
 */
#include <gtest/gtest.h>

#include "certificates/pcsc_token_detector.hpp"
#include "utils/utf8.hpp"

namespace brenik::certificates {
namespace {

// A known name wins over an earlier word and ignores case, as the first three rows show. Otherwise
// the first two words are kept, with runs of white space, the no-break space included, reduced to
// one space.
TEST(TokenName, FromReaderName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Yubico YUBIKEY OTP+FIDO+CCID 00 00", "YubiKey"},
        {"Gemalto Nitrokey Pro 00 00", "Nitrokey"},
        {"GEMALTO PC Twin Reader", "Gemalto"},
        {"Alcor   Micro\tUSB Reader 01", "Alcor Micro"},
        {"  Solo  ", "Solo"},
        {"", ""},
        {"Virtual\xC2\xA0PCD 00 00", "Virtual PCD"},
    };
    for (const auto& [reader, expected] : cases) EXPECT_EQ(token_name_from_reader(reader), expected) << reader;
}

TEST(TokenName, ReaderNameBytesBecomeText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Lecteur \xC3\xA9", "Lecteur \xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"x\xE2\x82", "x\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(brenik::lossy_utf8(bytes), text);
}

TEST(CertificateScan, FindsFirstFittingSequence) {
    using Bytes = std::vector<std::uint8_t>;
    // 53 LL 70 82 00 03 30 82 00 01 AA 71 01 00: the first 30 82 would need 0x0001 + 4 bytes.
    Bytes object = {0x53, 0x0c, 0x70, 0x82, 0x00, 0x05, 0x30, 0x82, 0x00, 0x01, 0xAA, 0x71, 0x01, 0x00};
    auto found = find_certificate_in_object(object);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (Bytes{0x30, 0x82, 0x00, 0x01, 0xAA}));

    // FF FF would need 65535 + 4 bytes of the 10 there are, so the scan moves on to the 30 82 at
    // index 5, whose zero length gives 4 bytes.
    Bytes overlong = {0x30, 0x82, 0xFF, 0xFF, 0x00, 0x30, 0x82, 0x00, 0x00, 0x00};
    found = find_certificate_in_object(overlong);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (Bytes{0x30, 0x82, 0x00, 0x00}));

    EXPECT_FALSE(find_certificate_in_object({0x30, 0x82, 0x00, 0x00}).has_value());  // under 5 bytes
    EXPECT_FALSE(find_certificate_in_object({0x30, 0x81, 0x03, 0x01, 0x02, 0x03}).has_value());
}

}  // namespace
}  // namespace brenik::certificates
