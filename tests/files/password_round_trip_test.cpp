// Password mode end to end through the command bodies: every cipher, derivation, form and
// output format is encrypted, read back by an independent Python reader, and decrypted by
// decrypt_file into the file it came from.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"
#include "models/brenik_doc.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::decrypt_file_reply;
using brenik::test::TempDir;

namespace {

// Takes each combination of cipher, derivation, size and output format through one parameterised
// test. The encrypted document is checked three ways: its parsed fields against the settings, its
// plaintext through the Python reader, and its plaintext again through decrypt_file_reply. For a
// ZIP, the first two work on the entry unpacked by unzip, while the last gets the archive itself.
// The input is renamed before decryption so that the stored name is free.
struct RoundTrip {
    const char* cipher;
    const char* kdf;
    std::size_t size;
    bool zip;
};

std::string case_name(const testing::TestParamInfo<RoundTrip>& info) {
    // First letters are enough to tell the two ciphers and two derivations apart. AES with PBKDF2,
    // size 0 and no ZIP becomes AesPbkdf20Cry; gtest needs these names to be unique, so a further
    // cipher starting with A would need a different test here.
    std::string n = std::string(info.param.cipher[0] == 'A' ? "Aes" : "Chacha") +
                    (info.param.kdf[0] == 'P' ? "Pbkdf2" : "Argon2") + std::to_string(info.param.size) +
                    (info.param.zip ? "Zip" : "Cry");
    return n;
}

class PasswordRoundTrip : public testing::TestWithParam<RoundTrip> {};

}  // namespace

TEST_P(PasswordRoundTrip, EncryptsDecryptsAndOpensWithTheOracle) {
    const RoundTrip c = GetParam();
    TempDir dir;
    TempDir tmp;
    TempDir unpacked;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    const std::string plain = brenik::test::pseudo_random_text(c.size, static_cast<unsigned>(c.size));
    brenik::test::write_file(dir / "data.bin", plain);

    VaultSettings settings;
    settings.cipher_algo = c.cipher;
    settings.pbkdf_algo = c.kdf;
    settings.encrypted_file_format = c.zip ? "zip" : "cry";
    Reply reply = encrypt_commands::encrypt_file_with_settings([&] { return settings; }, dir / "data.bin",
                                                               std::nullopt, std::nullopt, "PASSWORD");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply.dump();
    const std::string output = dir / (c.zip ? "vantorel_data.zip" : "vantorel_data.cry");
    EXPECT_EQ(reply["outputPath"], output);
    const std::string password = reply["password"];
    EXPECT_EQ(password.size(), 14u);
    EXPECT_TRUE(reply["errorKey"].is_null());
    // Compares the full set of names, so a stray partial file next to the output fails as well.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"data.bin", fs::path(output).filename().string()}));
    EXPECT_TRUE(tmp.names().empty()) << "the ZIP step's temporary folder is gone";

    std::string cry = output;
    if (c.zip) {
        std::string listing;
        // -Z1 prints bare entry names, one per line, so the comparison also proves that there is
        // exactly one entry.
        ASSERT_EQ(brenik::test::run_program({"unzip", "-Z1", output}, &listing), 0);
        EXPECT_EQ(listing, "vantorel_data.cry\n");
        std::string bytes;
        // -p sends the entry's bytes to standard output without any messages, so they can be
        // written out unchanged as the document.
        ASSERT_EQ(brenik::test::run_program({"unzip", "-p", output, "vantorel_data.cry"}, &bytes), 0);
        cry = unpacked / "vantorel_data.cry";
        brenik::test::write_file(cry, bytes);
    }
    auto doc = brenik::BrenikDoc::from_file(cry);
    ASSERT_TRUE(doc.ok());
    // 3145728 is 3 MiB. Exactly that size is not streamed, one byte more is.
    EXPECT_EQ(doc.value().streamingMode, c.size > 3145728);
    EXPECT_EQ(doc.value().cipherAlgo, c.cipher);
    EXPECT_EQ(doc.value().pbkdf->algorithm, c.kdf);
    EXPECT_EQ(doc.value().fileName, "data.bin");

    const std::string oracle_out = unpacked / "oracle.out";
    ASSERT_EQ(brenik::test::run_program({"/usr/bin/python3", std::string(BRENIK_TEST_DATA_DIR) + "/support/cry_oracle.py", cry,
                               password, oracle_out}),
              0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, up to 3 MiB each, on a
    // mismatch.
    EXPECT_TRUE(brenik::test::read_file(oracle_out) == plain) << "the oracle reads the plaintext back";

    // If data.bin were still there, the output would become data-1.bin.
    fs::rename(dir / "data.bin", dir / "original.bin");
    Reply decrypted = decrypt_file_reply(output, password);
    ASSERT_TRUE(decrypted["success"].get<bool>()) << decrypted.dump();
    EXPECT_EQ(decrypted["outputPath"], dir.file("data.bin"));
    EXPECT_EQ(decrypted["fileName"], "data.bin");
    EXPECT_TRUE(decrypted["errorMessage"].is_null());
    EXPECT_TRUE(brenik::test::read_file(dir / "data.bin") == plain);
    EXPECT_TRUE(tmp.names().empty()) << "the extracted copy is gone";
}

// 2 ciphers, 2 derivations, 3 sizes and 2 formats make 24 cases. The sizes are the empty file and
// the two sides of the streaming threshold.
INSTANTIATE_TEST_SUITE_P(
    AllForms, PasswordRoundTrip,
    testing::ValuesIn([] {
        std::vector<RoundTrip> cases;
        for (const char* cipher : {"AES-GCM_AAD_256", "CHACHA20-POLY1305"})
            for (const char* kdf : {"PBKDF2", "ARGON2id"})
                for (std::size_t size : {std::size_t{0}, std::size_t{3145728}, std::size_t{3145729}})
                    for (bool zip : {false, true}) cases.push_back({cipher, kdf, size, zip});
        return cases;
    }()),
    case_name);
