/*
 * Checks the three texts an error carries: a localization key for lookup, a display text for
 * people and a debug form that names the kind and quotes its payload with escapes. One test
 * compares chosen errors with a table, one walks through all kind values to check their keys, and
 * one covers the errors made from errno and from JSON. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "utils/errors.hpp"

using brenik::BrenikError;
using Kind = BrenikError::Kind;

TEST(BrenikErrorTest, KeysTextsAndDebugFormsFollowTheTable) {
    struct Case {
        BrenikError error;
        const char* key;
        const char* display;
        const char* debug;
    };
    // A null display means the text is not compared, as for the payload with an embedded NUL,
    // where a C string would end too early. That payload is built with an explicit length of 4 to
    // keep the NUL.
    const Case cases[] = {
        {Kind::No, "BRENIK_ERROR_NO", "An error occurred", "No"},
        {Kind::RecipientCertificateNotFound, "BRENIK_ERROR_NO_RECIPIENT_CERTIFICATE",
         "Recipient certificate not found", "RecipientCertificateNotFound"},
        {Kind::ApiNetworkError, "BRENIK_ERROR_API_NETWORK", "Network error", "ApiNetworkError"},
        {Kind::CertificateX509ParseError, "BRENIK_ERROR_CERTIFICATE_X509_PARSE",
         "X.509 certificate parsing failed", "CertificateX509ParseError"},
        {Kind::InvalidURL, "BRENIK_ERROR_INVALID_URL", "Invalid URL", "InvalidURL"},
        {Kind::JSONDecoding, "BRENIK_ERROR_JSON_DECODING", "JSON decoding failed", "JSONDecoding"},
        {Kind::DecryptContent, "BRENIK_ERROR_DECRYPT_CONTENT", "Decryption failed", "DecryptContent"},
        {Kind::UnsupportedPlatform, "BRENIK_ERROR_UNSUPPORTED_PLATFORM", "Unsupported platform",
         "UnsupportedPlatform"},
        {BrenikError::io(""), "BRENIK_ERROR_IO", "I/O error: ", "Io(\"\")"},
        {BrenikError::io("a\"\n"), "BRENIK_ERROR_IO", "I/O error: a\"\n", "Io(\"a\\\"\\n\")"},
        {BrenikError::io(std::string("\x01\t\\\0", 4)), "BRENIK_ERROR_IO",
         nullptr, "Io(\"\\u{1}\\t\\\\\\0\")"},
        // Format characters are escaped; bytes that are not UTF-8 show as U+FFFD.
        {BrenikError::io("a\xe2\x80\x8b\xef\xbb\xbf\xc3\xa9\xff"), "BRENIK_ERROR_IO", nullptr,
         "Io(\"a\\u{200b}\\u{feff}\xc3\xa9\xef\xbf\xbd\")"},
        {BrenikError::unexpected_nil_value("salt"), "BRENIK_ERROR_UNEXPECTED_NIL_VALUE",
         "Unexpected nil value: salt", "UnexpectedNilValue(\"salt\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localization_key(), c.key);
        if (c.display) {
            EXPECT_EQ(c.error.display(), c.display);
        }
        EXPECT_EQ(c.error.debug_form(), c.debug);
    }
    // Counts guard against escapes in the expected literals being misread. The quote and the
    // newline each become two characters, so the three-byte payload takes five, plus six for the
    // wrapping.
    EXPECT_EQ(BrenikError::io("").debug_form().size(), 6u);
    EXPECT_EQ(BrenikError::io("a\"\n").debug_form().size(), 11u);
}

TEST(BrenikErrorTest, EveryKeyIsUniqueAndPrefixed) {
    std::set<std::string> keys;
    // Walks the numeric values from 0, so the kinds have to be numbered without gaps up to
    // kind_count.
    for (std::size_t i = 0; i < BrenikError::kind_count; ++i) {
        BrenikError e(static_cast<Kind>(i));
        std::string key(e.localization_key());
        EXPECT_EQ(key.rfind("BRENIK_ERROR_", 0), 0u) << key;
        EXPECT_TRUE(keys.insert(key).second) << key;
    }
    // A new kind changes this total, so the number has to be updated along with it.
    EXPECT_EQ(keys.size(), 72u);
}

TEST(BrenikErrorTest, OsErrorTextAndJsonErrors) {
    // The system's message is followed by the error number, which is 2 for ENOENT.
    EXPECT_EQ(BrenikError::from_errno(ENOENT).display(),
              "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(BrenikError::from_errno(ENOENT).debug_form(), "Io(\"No such file or directory (os error 2)\")");
    EXPECT_EQ(BrenikError::json().display(), "JSON decoding failed");
    EXPECT_EQ(BrenikError::json().debug_form(), "JSONDecoding");
}
