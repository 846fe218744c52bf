// An independent reader (Python's json, argon2-cffi and python3-cryptography)
// opens what the core writes and checks the header text byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "crypto/document_stream.hpp"
#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "models/header_writer.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "utils/base64.hpp"

using namespace brenik;
using namespace brenik::crypto;

namespace {

using brenik::test::shell_quote;

// Each argument is quoted because the command passes through a shell and the password holds a
// space and both kinds of quote. Returns the script's exit code, or -1 when the shell did not exit
// normally, so a killed run cannot look like success.
int run_oracle(const std::string& cry, const std::string& password, const std::string& out) {
    const std::string command = "/usr/bin/python3 " + shell_quote(std::string(BRENIK_TEST_DATA_DIR) + "/support/cry_oracle.py") +
                                " " + shell_quote(cry) + " " + shell_quote(password) + " " + shell_quote(out);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Seals a document with the core, then has the Python script open it from the password alone. A
// mistake made alike in the core's writer and reader would survive a round trip, but not this
// test.
TEST(OracleTest, PythonOpensWhatTheCoreWrites) {
    struct Case {
        Cipher cipher;
        std::string_view kdf;
        std::size_t size;
        std::string file_name;
    };
    // Each cipher meets each derivation once. The sizes probe the 1048576-byte chunk: none,
    // exactly three (3145728), three plus one byte, and five plus a short sixth. The names need
    // JSON escapes for quotes, backslash and control characters, or hold multi-byte text and a
    // slash.
    const Case cases[] = {
        {Cipher::AesGcm, KDF_NAME_ARGON2ID, 0, "empty.txt"},
        {Cipher::ChaCha20Poly1305, KDF_NAME_PBKDF2, 3145728, "r\xc3\xa9sum\xc3\xa9 \"q\" \\ \t\x01\x1f\x7f.pdf"},
        {Cipher::AesGcm, KDF_NAME_PBKDF2, 3145729, "a"},
        {Cipher::ChaCha20Poly1305, KDF_NAME_ARGON2ID, 5 * 1048576 + 4321, "\xe6\x97\xa5\xe6\x9c\xac/x"},
    };
    test::TempDir dir;
    const std::string password = "p\xc3\xa4ss 'w\"rd";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size));
        const Bytes plain = test::pseudo_random_bytes(c.size, 21);
        test::write_file(dir.file("plain.bin"), plain);
        const Bytes salt = generate_salt();
        // The key must come from the same salt that goes into the header, since the reader derives
        // it again from the password and that stored salt.
        auto key = c.kdf == KDF_NAME_PBKDF2 ? derive_key_pbkdf2(as_bytes(password), salt)
                                            : derive_key_argon2id(as_bytes(password), salt);
        ASSERT_TRUE(key.ok());
        HeaderFields fields;
        fields.cipher_algo = std::string(cipher_name(c.cipher));
        fields.encryption_mode = std::string(MODE_PASSWORD);
        fields.file_name = c.file_name;
        fields.pbkdf = pbkdf_config_for(c.kdf);
        fields.salt = base64_encode(salt);
        auto in = InputFile::open(dir.file("plain.bin"));
        ASSERT_TRUE(in.ok());
        const SealOutcome sealed = seal_document(*in, *key, c.cipher, fields, dir.file("doc.cry"));
        ASSERT_TRUE(sealed.ok());
        // Exit code 0 is required first; the output file is compared only after the script has
        // reported success.
        ASSERT_EQ(run_oracle(dir.file("doc.cry"), password, dir.file("oracle.out")), 0);
        EXPECT_EQ(test::read_file(dir.file("oracle.out")), std::string(plain.begin(), plain.end()));
    }
}

// Pins the exact header text with fixed inputs, then the parameter choice, the file name fallback
// and the size limit.
TEST(OracleTest, HeaderLinesOfAStreamedPasswordDocument) {
    HeaderFields fields;
    fields.cipher_algo = "AES-GCM_AAD_256";
    fields.encryption_mode = "PASSWORD";
    fields.file_name = "a";
    fields.pbkdf = pbkdf_config_for("ARGON2id");
    // Sixteen bytes encode to 24 characters ending in "==", and the twelve-byte nonce below to 16
    // without padding.
    fields.salt = base64_encode(Bytes(16, 0));
    auto text = write_streamed_header(fields, base64_encode(Bytes(12, 0)),
                                      std::vector<std::string>(4, base64_encode(Bytes(16, 0xAB))));
    ASSERT_TRUE(text.ok());
    // Keys stand in alphabetical order with two-space indents, and the empty "content" and
    // "keyTag" are written out, not left out.
    EXPECT_EQ(*text,
              "{\n"
              "  \"chunkSize\": 1048576,\n"
              "  \"chunkTags\": [\n"
              "    \"q6urq6urq6urq6urq6urqw==\",\n"
              "    \"q6urq6urq6urq6urq6urqw==\",\n"
              "    \"q6urq6urq6urq6urq6urqw==\",\n"
              "    \"q6urq6urq6urq6urq6urqw==\"\n"
              "  ],\n"
              "  \"cipherAlgo\": \"AES-GCM_AAD_256\",\n"
              "  \"content\": \"\",\n"
              "  \"encryptionMode\": \"PASSWORD\",\n"
              "  \"fileName\": \"a\",\n"
              "  \"keyNonce\": \"AAAAAAAAAAAAAAAA\",\n"
              "  \"keyTag\": \"\",\n"
              "  \"pbkdf\": {\n"
              "    \"algorithm\": \"ARGON2id\",\n"
              "    \"memoryCost\": 12,\n"
              "    \"parallelism\": 2,\n"
              "    \"rounds\": 32\n"
              "  },\n"
              "  \"salt\": \"AAAAAAAAAAAAAAAAAAAAAA==\",\n"
              "  \"streamingMode\": true,\n"
              "  \"version\": \"1.0\"\n"
              "}");
    // Each further tag adds 32 bytes: four spaces, two quotes, 24 characters, a comma and a
    // newline. The last tag has no comma, which the 391 accounts for.
    EXPECT_EQ(text->size(), 391u + 32 * 4);

    auto pbkdf2 = pbkdf_config_for("PBKDF2");
    EXPECT_EQ(pbkdf2, (PbkdfConfig{"PBKDF2", 1000000, std::nullopt, std::nullopt}));
    // The name is matched by exact case: lowercase "pbkdf2" gets the 32, 12 and 2 used for
    // Argon2id, yet keeps its own spelling.
    EXPECT_EQ(pbkdf_config_for("pbkdf2"), (PbkdfConfig{"pbkdf2", 32, 12u, 2u}));
    EXPECT_EQ(header_file_name("docs/report.pdf"), "report.pdf");
    // A path with no usable final component, or with invalid UTF-8, falls back to "file".
    EXPECT_EQ(header_file_name("docs/.."), "file");
    EXPECT_EQ(header_file_name("bad\xff"), "file");
    // The writer itself makes no such replacement: invalid UTF-8 in the name is an error.
    fields.file_name = "bad\xff";
    EXPECT_EQ(write_streamed_header(fields, "n", {}).error().kind(), BrenikError::Kind::DataConversion);
    fields.file_name = "a";
    const std::string tag = base64_encode(Bytes(16, 0));
    // By the count above, 6387 tags make 391 + 32 * 6387 = 204775 bytes, which still fits; one
    // more makes 204807 and is refused. The fields must keep their lengths for this edge to hold.
    EXPECT_TRUE(write_streamed_header(fields, "AAAAAAAAAAAAAAAA", std::vector<std::string>(6387, tag)).ok());
    EXPECT_EQ(write_streamed_header(fields, "AAAAAAAAAAAAAAAA", std::vector<std::string>(6388, tag)).error().kind(),
              BrenikError::Kind::FileSizeTooBig);
}
