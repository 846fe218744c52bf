// The known-answer documents in tests/data/known_answer, written once by the independent
// oracle and frozen: every good_* document opens to its plaintext under both chunk rules
// (the command line's and the desktop's), every fail_* document gives its one error.
// cases.json says how to open each: a password, or a test identity to unwrap the key with.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/keychain_store.hpp"
#include "crypto/document_stream.hpp"
#include "crypto/keys.hpp"
#include "models/brenik_doc.hpp"
#include "platform/secret_items.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "utils/base64.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using brenik::Bytes;

// Built from the compile-time test data directory, so the test finds its documents from whatever
// folder it is started in.
const std::string kFolder = std::string(BRENIK_TEST_DATA_DIR) + "/data/known_answer";

// The content key of a document: derived from the password, or unwrapped with the test identity.
brenik::Result<Bytes> content_key(const brenik::BrenikDoc& doc, const json& how, const brenik::test::TempDir& dir) {
    // The member "password" alone chooses the path. A case without it must carry identity,
    // identityPassword, serialNumber and commonName, which are read without a check.
    if (how.contains("password")) {
        if (!doc.salt || !doc.pbkdf) return brenik::BrenikError::Kind::InvalidEncryptedFileFormat;
        BRENIK_TRY(Bytes salt, brenik::base64_decode(*doc.salt));
        const std::string text = how["password"].get<std::string>();
        const auto password = brenik::as_bytes(text);
        // The result starts out as the error and is replaced when one of the two names below
        // matches. A document naming a third algorithm passes both tests untouched and so gives
        // UnknownPbkdfAlgo.
        brenik::Result<brenik::Secret> key = brenik::BrenikError::Kind::UnknownPbkdfAlgo;
        if (doc.pbkdf->algorithm == brenik::KDF_NAME_ARGON2ID) key = brenik::crypto::derive_key_argon2id(password, salt);
        if (doc.pbkdf->algorithm == brenik::KDF_NAME_PBKDF2) key = brenik::crypto::derive_key_pbkdf2(password, salt);
        if (!key.ok()) return key.error();
        return Bytes(key->data(), key->data() + key->size());
    }
    brenik::certificates::KeychainStoreConfig config;
    config.folder = dir.file("certificates");
    // Secrets in memory and a folder inside the case's own temporary directory give each opening
    // an empty store, so an identity imported for one document cannot help to open the next.
    config.secrets = std::make_shared<brenik::platform::MemorySecretItems>();
    brenik::certificates::KeychainStore store(config);
    const auto p12 = brenik::test::read_bytes(kFolder + "/" + how["identity"].get<std::string>());
    BRENIK_TRY(auto imported, store.import_p12(p12, brenik::Secret::from_text(how["identityPassword"].get<std::string>())));
    (void)imported;
    // The lookup can succeed because the import above filled this store. The serial number and
    // common name in cases.json must therefore be those of the certificate inside the PKCS#12
    // file.
    BRENIK_TRY(auto identity, store.find_identity_with_password(how["serialNumber"].get<std::string>(),
                                                                how["commonName"].get<std::string>(), nullptr));
    // This is tested after the import and the lookup, so a failure of either is reported ahead of
    // a missing recipient entry.
    if (!doc.kewc) return brenik::BrenikError::Kind::InvalidEncryptedFileFormat;
    BRENIK_TRY(Bytes wrapped, brenik::base64_decode(doc.kewc->recipient));
    BRENIK_TRY(auto key, store.decrypt_with_certificate(identity, wrapped));
    return Bytes(key.begin(), key.end());
}

// The plaintext, or the name of the error that stopped the reading.
struct Opened {
    std::optional<std::string> error;
    std::string plaintext;
};

// The steps run in the order header, key, content, and the first failure ends the case with its
// name. A document with two defects is thus known by the earlier one, which is what its "error" in
// cases.json must say.
Opened open_case(const std::string& path, const json& how, brenik::crypto::ChunkRule rule) {
    brenik::test::TempDir dir;
    auto doc = brenik::BrenikDoc::from_file(path);
    if (!doc.ok()) return {std::string(doc.error().name()), {}};
    auto key = content_key(*doc, how, dir);
    if (!key.ok()) return {std::string(key.error().name()), {}};
    const std::string output = dir.file("plain");
    auto opened = brenik::crypto::open_document(path, *doc, *key, rule, output);
    if (!opened.ok()) return {std::string(opened.failure->error.name()), {}};
    return {std::nullopt, brenik::test::read_file(output)};
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return brenik::test::to_hex(brenik::ByteView(digest, sizeof digest));
}

TEST(KnownAnswerDocuments, OpenToTheirPlaintextOrGiveTheirError) {
    std::ifstream in(kFolder + "/cases.json");
    const json cases = json::parse(in);
    std::size_t good = 0, failing = 0;
    for (const auto& entry : fs::directory_iterator(kFolder)) {
        const std::string name = entry.path().filename().string();
        // The folder also holds cases.json and the plaintext and identity files, which are not
        // documents and must not be counted.
        if (entry.path().extension() != ".cry") continue;
        SCOPED_TRACE(name);
        // The check has to be fatal: reading a key that a const JSON object does not have is
        // undefined in the library.
        ASSERT_TRUE(cases.contains(name)) << "every document has its case in cases.json";
        const json& how = cases[name];
        const std::string path = entry.path().string();
        if (name.starts_with("good_")) {
            ++good;
            for (auto rule : {brenik::crypto::ChunkRule::ExactData, brenik::crypto::ChunkRule::TagByTag}) {
                const Opened opened = open_case(path, how, rule);
                ASSERT_FALSE(opened.error) << *opened.error;
                // A case names its plaintext file, or gives the size and SHA-256 instead, which
                // spares keeping a copy of the plaintext in the folder.
                if (how.contains("plaintext")) {
                    EXPECT_EQ(opened.plaintext, brenik::test::read_file(kFolder + "/" + how["plaintext"].get<std::string>()));
                } else {
                    EXPECT_EQ(opened.plaintext.size(), how["plaintextSize"].get<std::size_t>());
                    EXPECT_EQ(sha256_hex(opened.plaintext), how["plaintextSha256"].get<std::string>());
                }
            }
        } else {
            // A document with neither prefix stops the test, so the two counters together cover
            // each .cry file that was read.
            ASSERT_TRUE(name.starts_with("fail_"));
            ++failing;
            // The error as the command line reads the document (chunks of exactly the header's size).
            const Opened opened = open_case(path, how, brenik::crypto::ChunkRule::ExactData);
            // A document that opens against expectation compares as "(opened)", which puts the
            // reason straight into the failure message.
            EXPECT_EQ(opened.error.value_or("(opened)"), how["error"].get<std::string>());
        }
    }
    // The loop has shown that each document has a case; equal totals show the converse. With 20
    // documents and 21 cases, one case has lost its file and the test fails.
    EXPECT_EQ(good + failing, cases.size()) << "every case in cases.json has its document";
    // An empty folder beside an empty cases.json would satisfy the equality as 0 == 0, so both
    // kinds must occur at least once.
    EXPECT_GT(good, 0u);
    EXPECT_GT(failing, 0u);
}

}  // namespace
