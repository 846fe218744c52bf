// Published test vectors for the primitives under the format, kept as data in
// tests/data/vectors (one JSON file per family) and run by the one runner below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/aead.hpp"
#include "crypto/keys.hpp"
#include "support/test_bytes.hpp"

using namespace brenik;
using namespace brenik::crypto;
using brenik::test::hex;
using brenik::test::to_hex;
using nlohmann::json;

namespace {

// Both parts are kept as hex, so they compare directly with the vector texts and a mismatch prints
// readably.
struct Sealed {
    std::string ciphertext;
    std::string tag;
};

// Follows the order the context needs: nonce, then data, then tag. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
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

// Takes data by value because it is decrypted in place, which leaves the caller's bytes unchanged.
// The && chain stops at the first failing step, so the tag is checked only after all the data has
// gone through.
bool opens(Cipher cipher, const Bytes& key, const Bytes& nonce, Bytes data, const Bytes& tag) {
    auto aead = AeadContext::create(cipher, key);
    return aead->begin_open(nonce).ok() && aead->update(data.data(), data.data(), data.size()).ok() &&
           aead->finish_open(tag.data());
}

Bytes hex_of(const json& value) { return hex(value.get<std::string>()); }

// Seals to the published ciphertext and tag, opens it again, and refuses a tag with one bit changed.
void check_aead(const json& c) {
    const auto cipher = cipher_from_name(c["cipher"].get<std::string>());
    ASSERT_TRUE(cipher);
    const Bytes key = hex_of(c["key"]), nonce = hex_of(c["nonce"]);
    const Sealed s = seal(*cipher, key, nonce, hex_of(c["plaintext"]));
    EXPECT_EQ(s.ciphertext, c["ciphertext"].get<std::string>());
    EXPECT_EQ(s.tag, c["tag"].get<std::string>());
    EXPECT_TRUE(opens(*cipher, key, nonce, hex_of(c["ciphertext"]), hex_of(c["tag"])));
    Bytes bad_tag = hex_of(c["tag"]);
    // Key, nonce and ciphertext are those that just opened, so the flipped bit is the sole reason
    // for the refusal.
    bad_tag[0] ^= 1;
    EXPECT_FALSE(opens(*cipher, key, nonce, hex_of(c["ciphertext"]), bad_tag));
}

void check_argon2id(const json& c) {
    Argon2idParams params;
    params.memory_kib = c["memoryKib"].get<std::uint32_t>();
    params.passes = c["passes"].get<std::uint32_t>();
    params.lanes = c["lanes"].get<std::uint32_t>();
    const Bytes expected = hex_of(c["tag"]);
    // Argon2 hashes the requested length along with its inputs, so the length must match the
    // published tag; a longer output cut down would differ.
    params.output_length = static_cast<std::uint32_t>(expected.size());
    auto tag = argon2id_raw(hex_of(c["password"]), hex_of(c["salt"]), hex_of(c["secret"]),
                            hex_of(c["associatedData"]), params);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(to_hex(*tag), c["tag"].get<std::string>());
}

void check_pbkdf2(const json& c) {
    const std::string password = c["password"].get<std::string>(), salt = c["salt"].get<std::string>();
    const std::string expected = c["key"].get<std::string>();
    // Password and salt are plain text in these vectors, not hex. The key is hex with two digits
    // per byte, so 64 digits ask for 32 bytes.
    auto key = pbkdf2_hmac_sha256(as_bytes(password), as_bytes(salt), c["iterations"].get<std::uint32_t>(),
                                  expected.size() / 2);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(to_hex(*key), expected);
}

}  // namespace

TEST(CryptoVectorsTest, EveryPublishedVectorHolds) {
    const std::filesystem::path folder = std::filesystem::path(BRENIK_TEST_DATA_DIR) / "data" / "vectors";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        // Malformed JSON throws here and fails the test instead of being passed over.
        const json file = json::parse(in);
        const std::string family = file["family"].get<std::string>();
        ++files;
        for (const json& c : file["cases"]) {
            // Names the file and the vector's source in each failure message, since all cases
            // share the same checks.
            SCOPED_TRACE(entry.path().filename().string() + ": " + c["source"].get<std::string>());
            if (family == "aead") check_aead(c);
            else if (family == "argon2id") check_argon2id(c);
            else if (family == "pbkdf2-hmac-sha256") check_pbkdf2(c);
            else ADD_FAILURE() << "unknown family " << family;
        }
    }
    // Guards against a pass with nothing run, as an empty folder would give. A new vector file
    // means raising this number, and a new family also needs a branch above.
    EXPECT_EQ(files, 3u);
}
