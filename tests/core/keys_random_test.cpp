/*
 * Checks the two password derivations and the random generators. Argon2id and PBKDF2 get the same
 * password and salt side by side, so a shared rule or a mix-up between them shows at once. The
 * generators are judged by output size, by two calls differing, and for passwords by a sample
 * large enough to cover the alphabet.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"

using namespace brenik;
using namespace brenik::crypto;

TEST(KeysTest, SaltMustBeSixteenBytes) {
    // Both neighbours of 16 are tried, so neither a minimum nor a maximum check alone would pass.
    for (std::size_t n : {0, 8, 15, 17, 32}) {
        const Bytes salt(n, 0x11);
        auto a = derive_key_argon2id(as_bytes("pw"), salt);
        auto p = derive_key_pbkdf2(as_bytes("pw"), salt);
        ASSERT_FALSE(a.ok());
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(a.error().kind(), BrenikError::Kind::KeyDerivation);
        EXPECT_EQ(p.error().kind(), BrenikError::Kind::KeyDerivation);
    }
}

TEST(KeysTest, DerivationsAreStableDistinctAndTakeAnyPassword) {
    const Bytes salt = test::hex("000102030405060708090a0b0c0d0e0f");
    // The empty password is accepted, and the second one holds two-byte and three-byte UTF-8
    // characters.
    for (std::string_view pw : {std::string_view(""), std::string_view("p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac")}) {
        auto a1 = derive_key_argon2id(as_bytes(pw), salt);
        auto a2 = derive_key_argon2id(as_bytes(pw), salt);
        auto p1 = derive_key_pbkdf2(as_bytes(pw), salt);
        ASSERT_TRUE(a1.ok());
        ASSERT_TRUE(p1.ok());
        EXPECT_EQ(a1->size(), 32u);
        EXPECT_EQ(p1->size(), 32u);
        EXPECT_EQ(*a1, *a2);
        EXPECT_NE(*a1, *p1);
    }
    // A password longer than the HMAC block is hashed first, as HMAC prescribes.
    const std::string long_pw(100, 'x');
    EXPECT_TRUE(derive_key_pbkdf2(as_bytes(long_pw), salt).ok());
}

TEST(RandomTest, SizesAlphabetAndFreshness) {
    EXPECT_EQ(generate_salt().size(), 16u);
    EXPECT_EQ(generate_nonce_aes().size(), 12u);
    EXPECT_EQ(generate_nonce_chacha().size(), 12u);
    EXPECT_EQ(generate_symmetric_key().size(), 32u);
    // Two equal 16-byte salts have a chance of 1 in 2^128, so a repeat means the source is not
    // random.
    EXPECT_NE(generate_salt(), generate_salt());
    EXPECT_NE(generate_nonce_aes(), generate_nonce_aes());
    EXPECT_NE(generate_symmetric_key(), generate_symmetric_key());

    const std::string alphabet = PASSWORD_ALPHABET;
    ASSERT_EQ(alphabet.size(), 64u);
    std::set<char> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < 400; ++i) {
        const std::string pw(generate_password().text());
        ASSERT_EQ(pw.size(), 14u);
        for (char c : pw) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << pw;
            seen.insert(c);
        }
        passwords.insert(pw);
    }
    // With 64 characters in 14 places there are 2^84 passwords, so a repeat among 400 is
    // practically impossible.
    EXPECT_EQ(passwords.size(), 400u);
    // As every drawn character is in the alphabet, 64 different ones also prove that the alphabet
    // has no duplicates.
    EXPECT_EQ(seen.size(), 64u);  // 5600 draws reach every character
}
