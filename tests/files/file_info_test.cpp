// get_file_info's summary of a header, its refusals, and get_file_size.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"

namespace fs = std::filesystem;
using namespace vantorel_vault_lib::commands;
using brenik::test::call_command;
using brenik::test::TempDir;
using nlohmann::json;

namespace {

// A whole document in password mode with just enough for a summary. The tag is empty and nothing
// here could be decrypted, which does not matter because get_file_info reads the header without a
// password.
json base_header() {
    return {{"version", "1.0"},      {"cipherAlgo", "AES-GCM_AAD_256"}, {"encryptionMode", "PASSWORD"},
            {"fileName", "a.txt"},   {"keyNonce", "AAAAAAAAAAAAAAAA"},  {"keyTag", ""},
            {"content", "QUJDREVG"}, {"pbkdf", {{"algorithm", "PBKDF2"}, {"rounds", 1000000}}}};
}

}  // namespace

TEST(GetFileInfo, SummarisesTheHeader) {
    TempDir dir;
    struct Case {
        const char* label;
        std::function<void(json&)> edit;
        // Compared as text, so the order of the keys counts, and so does the difference between
        // null and a missing member.
        const char* expected;  // the reply, compact, keys in order
    };
    // Whole documents get their size from the content: 8 Base64 characters are 6 bytes. Streamed
    // ones get it from the tag count, 5 * 1048576 = 5242880, although no chunk data follows the
    // header here. Without tags the count is null and the size 0.
    const Case cases[] = {
        {"whole, 8 Base64 characters", [](json&) {},
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"PASSWORD","kdfAlgo":"PBKDF2","fileName":"a.txt","isStreaming":false,"chunkCount":null,"encryptedSize":6,"supportsCertificate":false})"},
        {"streamed with five tags",
         [](json& h) {
             h["streamingMode"] = true;
             h["chunkTags"] = json::array({"a", "b", "c", "d", "e"});
         },
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"PASSWORD","kdfAlgo":"PBKDF2","fileName":"a.txt","isStreaming":true,"chunkCount":5,"encryptedSize":5242880,"supportsCertificate":false})"},
        {"tags without streamingMode",
         [](json& h) {
             // chunkCount follows the tag list, while the size follows streamingMode: three tags
             // are counted, but the 6 bytes of content give the size.
             h["streamingMode"] = false;
             h["chunkTags"] = json::array({"a", "b", "c"});
         },
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"PASSWORD","kdfAlgo":"PBKDF2","fileName":"a.txt","isStreaming":false,"chunkCount":3,"encryptedSize":6,"supportsCertificate":false})"},
        {"streamingMode without tags", [](json& h) { h["streamingMode"] = true; },
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"PASSWORD","kdfAlgo":"PBKDF2","fileName":"a.txt","isStreaming":true,"chunkCount":null,"encryptedSize":0,"supportsCertificate":false})"},
        {"certificate mode without kewc",
         [](json& h) {
             h["encryptionMode"] = "CERTIFICATE";
             // With no pbkdf member kdfAlgo is null. The mode alone doesn't make
             // supportsCertificate true; that takes kewc as well.
             h.erase("pbkdf");
         },
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"CERTIFICATE","kdfAlgo":null,"fileName":"a.txt","isStreaming":false,"chunkCount":null,"encryptedSize":6,"supportsCertificate":false})"},
        {"certificate mode with kewc",
         [](json& h) {
             h["encryptionMode"] = "CERTIFICATE";
             h.erase("pbkdf");
             // A null "me" is no obstacle: with kewc present, supportsCertificate becomes true.
             h["kewc"] = {{"me", nullptr}, {"recipient", "QUJD"}};
         },
         R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"CERTIFICATE","kdfAlgo":null,"fileName":"a.txt","isStreaming":false,"chunkCount":null,"encryptedSize":6,"supportsCertificate":true})"},
    };
    for (const auto& c : cases) {
        // A new header for each case, so the edits don't add up.
        json h = base_header();
        c.edit(h);
        brenik::test::write_file(dir / "x.cry", h.dump(2));
        PlainReply r = call_command("get_file_info", {{"filePath", dir / "x.cry"}});
        ASSERT_TRUE(r.ok) << c.label << ": " << r.rejection;
        EXPECT_EQ(r.value.dump(), c.expected) << c.label;
    }
}

TEST(GetFileInfo, ArchivesAndRefusals) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());

    brenik::test::write_file(dir / "in.txt", "hello");
    VaultSettings zip;
    zip.pbkdf_algo = "ARGON2id";
    zip.encrypted_file_format = "zip";
    // No output path is given, so the archive's name is taken from the reply below.
    Reply made = encrypt_commands::encrypt_file_with_settings([&] { return zip; }, dir / "in.txt", std::nullopt,
                                                              std::nullopt, "PASSWORD");
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    PlainReply packed = call_command("get_file_info", {{"filePath", made["outputPath"]}});
    ASSERT_TRUE(packed.ok) << packed.rejection;
    // The summary describes the document inside the archive: the input's name, not the archive's.
    EXPECT_EQ(packed.value["fileName"], "in.txt");
    EXPECT_EQ(packed.value["kdfAlgo"], "ARGON2id");

    brenik::test::write_file(dir / "fake.zip", "this is no archive");
    // The first two bytes of a ZIP signature and nothing more, so this file is too short to be an
    // archive.
    brenik::test::write_file(dir / "tiny.zip", "PK");
    // The extension is right but the contents are not JSON, so it gets past the file checks and
    // fails in the parser.
    brenik::test::write_file(dir / "text.cry", "plain words");
    {
        brenik::test::WorkingFolder cwd(dir.path());
        // A sound archive, so it opens normally and is refused for having no .cry entry.
        ASSERT_EQ(brenik::test::run_program({"zip", "-q", "nocry.zip", "in.txt"}), 0);
        // 64 MiB of zeros in 64 KB: no document, refused before the copy is written.
        ASSERT_EQ(brenik::test::run_shell("head -c 64M /dev/zero | zip -q zeros.zip - && "
                                          "printf '@ -\\n@=zeros.cry\\n' | zipnote -w zeros.zip"),
                  0);
    }
    struct Case {
        std::string path;
        std::string rejection;
    };
    // The text before the colon tells the stage that failed: opening the archive, extracting from
    // it or parsing the header. An archive without a document and one full of zeros give the same
    // answer.
    const Case cases[] = {
        {dir / "missing.cry", "File not found"},
        {dir / "fake.zip", "Invalid ZIP file"},
        {dir / "tiny.zip", "Invalid ZIP file"},
        {dir / "nocry.zip", "Failed to extract .cry from ZIP: Invalid encrypted file format"},
        {dir / "zeros.zip", "Failed to extract .cry from ZIP: Invalid encrypted file format"},
        {dir / "text.cry", "Failed to parse .cry file: JSON decoding failed"},
    };
    // Lasts to the end of the test, so the input files are made first. The limit is 1 MiB and the
    // entry 64 MiB: a full copy would fail with a write error in place of the expected text.
    brenik::test::FileSizeLimit limit(1 << 20);  // a copy that went ahead stops here
    for (const auto& c : cases) {
        // Refusals of this command arrive as a rejection text, not as a reply with an errorKey
        // like those of encrypt_file and decrypt_file.
        PlainReply r = call_command("get_file_info", {{"filePath", c.path}});
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.rejection, c.rejection) << c.path;
    }
    EXPECT_TRUE(tmp.names().empty()) << "no extracted copy stays behind";
}

TEST(GetFileSize, SizesAndMissingFiles) {
    TempDir dir;
    brenik::test::touch(dir / "empty");
    brenik::test::write_file(dir / "three", "abc");
    // Neither file is a document, so the command has to count the bytes on disk without looking
    // for a header.
    EXPECT_EQ(call_command("get_file_size", {{"filePath", dir / "empty"}}).value, 0);
    EXPECT_EQ(call_command("get_file_size", {{"filePath", dir / "three"}}).value, 3);
    // A missing file is a rejection, which keeps it apart from an empty one with size 0.
    PlainReply missing = call_command("get_file_size", {{"filePath", dir / "none"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.rejection, "File not found");
}
