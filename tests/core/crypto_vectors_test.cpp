// Published test vectors for the primitives under the format.
#include <gtest/gtest.h>

#include "crypto/aead.hpp"
#include "crypto/keys.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"

using namespace brenik;
using namespace brenik::crypto;
using brenik::test::hex;
using brenik::test::to_hex;

namespace {

struct Sealed {
    std::string ciphertext;
    std::string tag;
};

Sealed seal(Cipher cipher, const Bytes& key, const Bytes& nonce, const Bytes& plaintext) {
    auto aead = AeadContext::create(cipher, key);
    EXPECT_TRUE(aead.ok());
    Bytes out(plaintext.size());
    std::uint8_t tag[16];
    EXPECT_TRUE(aead->begin_seal(nonce).ok());
    EXPECT_TRUE(aead->update(plaintext.data(), out.data(), plaintext.size()).ok());
    EXPECT_TRUE(aead->finish_seal(tag).ok());
    return {to_hex(out), to_hex(ByteView(tag, 16))};
}

bool opens(Cipher cipher, const Bytes& key, const Bytes& nonce, Bytes data, const Bytes& tag) {
    auto aead = AeadContext::create(cipher, key);
    return aead->begin_open(nonce).ok() && aead->update(data.data(), data.data(), data.size()).ok() &&
           aead->finish_open(tag.data());
}

}  // namespace

// NIST GCM test cases 13-15 (AES-256, 96-bit IV, no associated data).
TEST(CryptoVectorsTest, AesGcmNist) {
    struct Case {
        const char *key, *iv, *plaintext, *ciphertext, *tag;
    };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
         "57ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : cases) {
        const Sealed s = seal(Cipher::AesGcm, hex(c.key), hex(c.iv), hex(c.plaintext));
        EXPECT_EQ(s.ciphertext, c.ciphertext);
        EXPECT_EQ(s.tag, c.tag);
        EXPECT_TRUE(opens(Cipher::AesGcm, hex(c.key), hex(c.iv), hex(c.ciphertext), hex(c.tag)));
        Bytes bad_tag = hex(c.tag);
        bad_tag[0] ^= 1;
        EXPECT_FALSE(opens(Cipher::AesGcm, hex(c.key), hex(c.iv), hex(c.ciphertext), bad_tag));
    }
}

// RFC 8439 section 2.8.2. The ciphertext does not depend on associated data;
// the tag for empty associated data comes from python3-cryptography.
TEST(CryptoVectorsTest, ChaCha20Poly1305Rfc8439) {
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = hex("070000004041424344454647");
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.";
    const Bytes plaintext(text.begin(), text.end());
    const Sealed s = seal(Cipher::ChaCha20Poly1305, key, nonce, plaintext);
    EXPECT_EQ(s.ciphertext,
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
              "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9d"
              "e576d26586cec64b6116");
    EXPECT_EQ(s.tag, "6a23a4681fd59456aea1d29f82477216");
    EXPECT_TRUE(opens(Cipher::ChaCha20Poly1305, key, nonce, hex(s.ciphertext), hex(s.tag)));
}

// RFC 9106 section 5.3.
TEST(CryptoVectorsTest, Argon2idRfc9106) {
    Argon2idParams params;
    params.memory_kib = 32;
    params.passes = 3;
    params.lanes = 4;
    params.output_length = 32;
    auto tag = argon2id_raw(Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), params);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(to_hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// RFC 7914 section 11.
TEST(CryptoVectorsTest, Pbkdf2HmacSha256Rfc7914) {
    auto a = pbkdf2_hmac_sha256(as_bytes("passwd"), as_bytes("salt"), 1, 64);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(to_hex(*a),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b8"
              "45b1e30bd509112041d3a19783");
    auto b = pbkdf2_hmac_sha256(as_bytes("Password"), as_bytes("NaCl"), 80000, 64);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(to_hex(*b),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272b"
              "debba1d078478f62b397f33c8d");
}
