// encrypt_file's refusals in the order it checks, what its header records, and that a
// failure leaves no file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/file_size_limit.hpp"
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

// Hands the settings over through a callback, as the command expects, and sets *settings_read when
// that callback runs. The flag is not cleared here, so the caller sets it to false first. With
// nullptr nothing is recorded.
Reply encrypt(const VaultSettings& settings, const std::string& path,
              const std::optional<std::string>& output = std::nullopt, const std::string& mode = "PASSWORD",
              bool* settings_read = nullptr) {
    return encrypt_commands::encrypt_file_with_settings(
        [&] {
            if (settings_read) *settings_read = true;
            return settings;
        },
        path, output, std::nullopt, mode);
}

// Everything but the key derivation keeps its default, so tests change just the field they are
// about.
VaultSettings fast_settings() {
    VaultSettings s;
    s.pbkdf_algo = "ARGON2id";
    return s;
}

// Reads the file twice: through BrenikDoc, to show that the program's own reader accepts it, and
// as plain JSON for the checks. The JSON parser throws on bytes after the closing brace, so this
// works for whole documents and not for streamed ones.
nlohmann::json header_of(const std::string& cry) {
    std::string bytes = brenik::test::read_file(cry);
    auto doc = brenik::BrenikDoc::from_file(cry);
    EXPECT_TRUE(doc.ok());
    // Whole form: the file is exactly the header.
    return nlohmann::json::parse(bytes);
}

// Compares the entire reply, so an extra or missing member fails too. The message goes through
// dump() to be quoted and escaped, while the key is pasted in as it is and must need no escaping.
void expect_failure(const Reply& r, const std::string& key, const std::string& message) {
    EXPECT_EQ(r, Reply::parse(R"({"success":false,"outputPath":"","password":"","errorKey":")" + key +
                              R"(","errorMessage":)" + nlohmann::json(message).dump() + "}"))
        << r.dump();
}

}  // namespace

TEST(EncryptFileRefusals, InTheOrderOfChecksAndLeavingNothing) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    brenik::test::write_file(dir / "in.txt", "hello");
    fs::create_directory(dir / "folder");
    // Taken once the inputs exist, so the comparison at the end finds any file the refused calls
    // added.
    const auto before = dir.names();

    // Shared by the two calls below. It is set but not cleared by them, so it stays false only if
    // neither reads the settings.
    bool read = false;
    expect_failure(encrypt(fast_settings(), dir / "missing.txt", std::nullopt, "PASSWORD", &read), "fileNotFound",
                   "File not found");
    EXPECT_FALSE(read) << "a missing file is answered before the settings are read";

    // A directory passes the check for existence and fails on reading, so it has its own key, and
    // the system's text becomes the message.
    expect_failure(encrypt(fast_settings(), dir / "folder", std::nullopt, "PASSWORD", &read), "failedToRead",
                   "Is a directory (os error 21)");
    EXPECT_FALSE(read);

    // An output folder that does not exist: plain and ZIP mode.
    expect_failure(encrypt(fast_settings(), dir / "in.txt", dir / "no/such/out.cry"), "encryptionFailed",
                   "No such file or directory (os error 2)");
    // ZIP mode takes a further step between sealing and output, so a bad output folder is tried
    // there as well. Here just the key is fixed, not the message.
    VaultSettings zip = fast_settings();
    zip.encrypted_file_format = "zip";
    Reply zipped = encrypt(zip, dir / "in.txt", dir / "no/such/out.zip");
    EXPECT_EQ(zipped["errorKey"], "encryptionFailed") << zipped.dump();

    EXPECT_EQ(dir.names(), before) << "no output or temporary file is left";
    EXPECT_TRUE(tmp.names().empty()) << "the ZIP step's temporary copy has no name";
}

TEST(EncryptFileHeader, RecordsWhatWasReallyUsed) {
    TempDir dir;
    brenik::test::write_file(dir / "in.txt", "hello");
    // The first three fields go in as settings and argument; the last two are what the header must
    // say.
    struct Case {
        const char* cipher_setting;
        const char* kdf_setting;
        const char* mode_argument;
        const char* cipher_written;
        nlohmann::json pbkdf_written;
    };
    // Complete objects, so a parameter too many in the header fails as well. The settings give no
    // cost values, so these are the built-in ones. Names are matched by case: "pbkdf2" in the
    // table below ends up with Argon2id.
    const nlohmann::json argon = {{"algorithm", "ARGON2id"}, {"memoryCost", 12}, {"parallelism", 2}, {"rounds", 32}};
    const nlohmann::json pbkdf2 = {{"algorithm", "PBKDF2"}, {"rounds", 1000000}};
    const Case cases[] = {
        {"CHACHA20-POLY1305", "ARGON2id", "PASSWORD", "CHACHA20-POLY1305", argon},
        {"AES-GCM_AAD_256", "PBKDF2", "PASSWORD", "AES-GCM_AAD_256", pbkdf2},
        // Unknown names: sealed with AES-256-GCM and derived with Argon2id, and said so.
        {"XYZ", "pbkdf2", "PASSWORD", "AES-GCM_AAD_256", argon},
        // Any mode but "CERTIFICATE" runs password mode, and the header says PASSWORD.
        {"AES-GCM_AAD_256", "ARGON2id", "certificate", "AES-GCM_AAD_256", argon},
        {"AES-GCM_AAD_256", "ARGON2id", "", "AES-GCM_AAD_256", argon},
    };
    for (const auto& c : cases) {
        VaultSettings s;
        s.cipher_algo = c.cipher_setting;
        s.pbkdf_algo = c.kdf_setting;
        // An explicit path, so each round replaces the last output and no numbered names appear.
        // The header read below belongs to this round, because success is asserted first.
        const std::string out = dir / "out.cry";
        Reply r = encrypt(s, dir / "in.txt", out, c.mode_argument);
        ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
        nlohmann::json h = header_of(out);
        EXPECT_EQ(h["cipherAlgo"], c.cipher_written) << c.cipher_setting;
        EXPECT_EQ(h["pbkdf"], c.pbkdf_written) << c.kdf_setting;
        EXPECT_EQ(h["encryptionMode"], "PASSWORD") << c.mode_argument;
        EXPECT_EQ(h.size(), 10u) << "a whole password-mode header has ten members";
        // Decryption takes the algorithms from the header, so a round trip proves that the header
        // tells the truth. Had it recorded "XYZ", decrypt_file would refuse it as an unsupported
        // cipher.
        Reply back = decrypt_file_reply(out, r["password"].get<std::string>(), dir / "back.txt");
        EXPECT_TRUE(back["success"].get<bool>()) << back.dump();
        EXPECT_EQ(brenik::test::read_file(dir / "back.txt"), "hello");
    }
}

TEST(EncryptFileHeader, EmptyInputAndOddNames) {
    TempDir dir;
    brenik::test::touch(dir / "empty");
    Reply r = encrypt(fast_settings(), dir / "empty");
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    // Without an output path the document goes next to its input, as "vantorel_" + stem + ".cry".
    nlohmann::json h = header_of(dir / "vantorel_empty.cry");
    EXPECT_EQ(h["content"], "");
    // A 16-byte tag takes 24 Base64 characters. It is there even though the content is empty, so a
    // wrong password can still be detected for an empty file.
    EXPECT_EQ(h["keyTag"].get<std::string>().size(), 24u);
    EXPECT_EQ(h["streamingMode"], false);
    // Members that belong to the streamed form, or to certificate mode in the case of kewc, are
    // left out and not written as null.
    EXPECT_FALSE(h.contains("chunkSize"));
    EXPECT_FALSE(h.contains("chunkTags"));
    EXPECT_FALSE(h.contains("kewc"));
    const std::string text = brenik::test::read_file(dir / "vantorel_empty.cry");
    EXPECT_EQ(text.back(), '}') << "no line end after the header";

    // A name that is not UTF-8 is recorded as "file".
    const std::string odd = dir / std::string("n\xff.txt");
    brenik::test::write_file(odd, "x");
    Reply o = encrypt(fast_settings(), odd);
    ASSERT_TRUE(o["success"].get<bool>()) << o.dump();
    // The replacement name is used for the output too, not just inside the header.
    EXPECT_EQ(o["outputPath"], dir.file("vantorel_file.cry"));
    EXPECT_EQ(header_of(dir / "vantorel_file.cry")["fileName"], "file");

    // A second encryption of the same file gets the next free name.
    Reply again = encrypt(fast_settings(), dir / "empty");
    // The number goes between the stem and the extension.
    EXPECT_EQ(again["outputPath"], dir.file("vantorel_empty-1.cry"));
}

TEST(EncryptFileOutput, GivenPathReplacesAndZipEntryFollowsItsStem) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    brenik::test::write_file(dir / "in.txt", "payload");
    brenik::test::write_file(dir / "archive.bin", "old contents");
    VaultSettings zip = fast_settings();
    zip.encrypted_file_format = "zip";
    Reply r = encrypt(zip, dir / "in.txt", dir / "archive.bin");
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    // The format comes from the settings and not from the extension: the file keeps the name
    // archive.bin and holds a ZIP archive.
    EXPECT_EQ(r["outputPath"], dir.file("archive.bin"));
    std::string listing;
    // -Z1 prints bare entry names, one to a line, so the comparison also shows that there is a
    // single entry. Its name is the output's stem with .cry: archive.bin gives archive.cry.
    ASSERT_EQ(brenik::test::run_program({"unzip", "-Z1", dir / "archive.bin"}, &listing), 0);
    EXPECT_EQ(listing, "archive.cry\n");
    EXPECT_TRUE(tmp.names().empty());

    // "ZIP" in capitals is not the zip format.
    VaultSettings upper = fast_settings();
    // Matched by case like the algorithm names, so this falls back to a plain .cry document.
    upper.encrypted_file_format = "ZIP";
    Reply plain = encrypt(upper, dir / "in.txt");
    EXPECT_EQ(plain["outputPath"], dir.file("vantorel_in.cry"));
}

using brenik::test::FileSizeLimit;

TEST(EncryptFileOutput, FailedWriteKeepsTheExistingFileAndLeavesNothing) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    // Five times the limit below. Ciphertext hardly compresses, so the ZIP format runs into the
    // limit as well.
    brenik::test::write_file(dir / "big.bin", brenik::test::pseudo_random_text(5 * 1048576));
    brenik::test::write_file(dir / "out.cry", "the user's older document");
    const auto before = dir.names();
    for (const char* format : {"cry", "zip"}) {
        VaultSettings s = fast_settings();
        s.encrypted_file_format = format;
        Reply given, named;
        {
            // Covers the two encryptions and nothing else. The first is given the path of an
            // existing file, the second has to find a free name, and both must clean up after a
            // write that fails partway.
            FileSizeLimit limit(1048576);
            given = encrypt(s, dir / "big.bin", dir / "out.cry");
            named = encrypt(s, dir / "big.bin");
        }
        EXPECT_EQ(given["errorKey"], "encryptionFailed") << format << given.dump();
        EXPECT_EQ(given["errorMessage"], "File too large (os error 27)") << format;
        EXPECT_EQ(named["errorKey"], "encryptionFailed") << format << named.dump();
        EXPECT_EQ(brenik::test::read_file(dir / "out.cry"), "the user's older document") << format;
        EXPECT_EQ(dir.names(), before) << format << ": no partial output or temporary file";
        EXPECT_TRUE(tmp.names().empty()) << format;
    }
}

TEST(EncryptFileOutput, ConcurrentEncryptionsNeverShareAFile) {
    TempDir dir;
    brenik::test::write_file(dir / "same.txt", "one input, many outputs");
    // Sized before the threads start: each writes its own element and the vector doesn't grow, so
    // no lock is needed.
    std::vector<Reply> replies(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // i is copied because the loop goes on changing it while the threads run; the rest
        // outlives them and can be captured by reference.
        threads.emplace_back([&, i] { replies[i] = encrypt(fast_settings(), dir / "same.txt"); });
    }
    // All writes to replies are finished after this, so the loop below may read them.
    for (auto& t : threads) t.join();
    std::set<std::string> outputs;
    for (const Reply& r : replies) {
        ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
        outputs.insert(r["outputPath"].get<std::string>());
        // Each output holds the document of its own password.
        Reply back = decrypt_file_reply(r["outputPath"], r["password"].get<std::string>(), dir / "check.txt");
        EXPECT_TRUE(back["success"].get<bool>()) << back.dump();
    }
    // Six different paths: a path handed out twice would make the set smaller.
    EXPECT_EQ(outputs.size(), replies.size());
}

TEST(EncryptFileOutput, NameTooLongForANumberNeverFallsBackOntoTheTakenName) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    // "vantorel_" + stem + ".zip" fills the 255 bytes a name may have: "-1" no longer fits.
    const std::string input = dir / (std::string(242, 'n') + ".txt");
    brenik::test::write_file(input, "payload");
    // The two formats don't collide, as their outputs differ in extension. Each starts with its
    // name free.
    for (const char* format : {"cry", "zip"}) {
        VaultSettings s = fast_settings();
        s.encrypted_file_format = format;
        Reply first = encrypt(s, input);
        ASSERT_TRUE(first["success"].get<bool>()) << format << first.dump();
        // A second run has its own password and so other ciphertext, which means an overwrite
        // would show as changed bytes.
        const std::string kept = brenik::test::read_file(first["outputPath"]);
        Reply second = encrypt(s, input);
        EXPECT_EQ(second["errorKey"], "encryptionFailed") << format << second.dump();
        // 36 is ENAMETOOLONG on Linux. The second run has to report it and not go back to the name
        // without a number.
        EXPECT_EQ(second["errorMessage"], "File name too long (os error 36)") << format;
        EXPECT_EQ(brenik::test::read_file(first["outputPath"]), kept) << format << ": the first output is untouched";
    }
    EXPECT_TRUE(tmp.names().empty());
}
