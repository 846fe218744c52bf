// decrypt_file's refusals in the order it checks them, damaged and truncated documents, and
// that no failure leaves an output (or an extracted copy) behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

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
using nlohmann::json;

namespace {

// Chunk size the tests use to find their way in streamed data. The chunk tags sit in the header
// and not between the chunks, so chunk n, counted from 0, starts at n * 1048576 in Document::data.
constexpr std::size_t kChunk = 1048576;

// A document split at the end of its header, so that a test can edit one part and leave the other
// alone. header + data gives back the original bytes. For a small input the whole document is the
// header and data is empty.
struct Document {
    std::string header;  // the JSON text
    std::string data;    // chunk data after it (streamed form)
    std::string password;
};

// Encrypts `size` pattern bytes with Argon2id (fast) and splits the document.
Document make_document(const TempDir& dir, std::size_t size) {
    // The tests rebuild the expected plaintext with the same size and seed 7, so a change of the
    // seed here has to be made there too.
    brenik::test::write_file(dir / "plain.bin", brenik::test::pseudo_random_text(size, 7));
    VaultSettings s;
    s.pbkdf_algo = "ARGON2id";
    Reply r = encrypt_commands::encrypt_file_with_settings([&] { return s; }, dir / "plain.bin", dir / "doc.cry",
                                                           std::nullopt, "PASSWORD");
    // EXPECT and not ASSERT, because ASSERT macros need a function returning void and this one
    // returns a Document.
    EXPECT_TRUE(r["success"].get<bool>()) << r.dump();
    const std::string bytes = brenik::test::read_file(dir / "doc.cry");
    // Both files go, so the caller starts with an empty folder. The header still records
    // "plain.bin", the name under which a decryption without an output path writes, and the tests
    // check the folder's exact contents.
    fs::remove(dir / "doc.cry");
    fs::remove(dir / "plain.bin");
    // The header is pretty-printed: it ends at the first "\n}" at column 0.
    const auto close = bytes.find("\n}");
    // Closing braces of nested objects are indented, so they don't match. The + 2 keeps the
    // newline and the brace in the header: in "{\n  \"a\": 1\n}DATA" the match is at 10, the
    // header is the first 12 bytes and the data starts at "DATA".
    return {bytes.substr(0, close + 2), bytes.substr(close + 2), r["password"]};
}

// Returns an edited copy and leaves the given header as it was, so cases don't build on each
// other. nlohmann::json sorts object keys, so members may change places. An indent of 2 keeps the
// pretty-printed shape that ends in "\n}" at column 0.
std::string rewrite(const std::string& header, const std::function<void(json&)>& edit) {
    json h = json::parse(header);
    edit(h);
    return h.dump(2);
}

// What a refusal should say. An empty message means the text is not compared, while an empty
// file_name is compared: it stands for refusals made before a stored name could be read from a
// header.
struct Outcome {
    std::string key;
    std::string message;
    std::string file_name;
};

// Uses EXPECT throughout, so one wrong field doesn't hide the others or stop the caller's loop.
// The label names the case in the failure output.
void expect_refused(const Reply& r, const Outcome& want, const std::string& label) {
    EXPECT_EQ(r["success"], false) << label;
    EXPECT_EQ(r["outputPath"], "") << label;
    EXPECT_EQ(r["errorKey"], want.key) << label << " " << r.dump();
    if (!want.message.empty()) {
        EXPECT_EQ(r["errorMessage"], want.message) << label;
    }
    EXPECT_EQ(r["fileName"], want.file_name) << label;
}

}  // namespace

TEST(DecryptFileRefusals, HeaderAndKeyChecksInOrder) {
    TempDir dir;
    TempDir tmp;
    // Sends temporary files to a folder of the test's own, so the check at the end can show that
    // none was left.
    brenik::test::TempFolderOverride temp_override(tmp.path());
    Document whole = make_document(dir, 100);

    struct Case {
        const char* label;
        std::function<std::string()> document;
        Outcome want;
    };
    // Returns a function that edits the header when the case runs. `edit` is copied into it
    // because the parameter is gone once `edited` returns; `whole` can stay a reference since it
    // outlives the table.
    auto edited = [&](std::function<void(json&)> edit) { return [&, edit] { return rewrite(whole.header, edit); }; };
    // Apart from the first, each case starts from a good header and is tried with the right
    // password, so the edit alone causes the refusal. The 8-byte salt is valid Base64 (12
    // characters, one of them padding), so it passes the encoding check that "abc" fails and is
    // refused later, by the key derivation.
    const Case cases[] = {
        {"not JSON", [] { return std::string("hello, not a header"); },
         {"BRENIK_ERROR_JSON_DECODING", "JSON decoding failed", ""}},
        {"mode in lower case", edited([](json& h) { h["encryptionMode"] = "password"; }),
         {"invalidFormat", "File is not in password mode", "plain.bin"}},
        {"no salt", edited([](json& h) { h.erase("salt"); }),
         {"invalidFormat", "Missing PBKDF configuration or salt", "plain.bin"}},
        {"no pbkdf", edited([](json& h) { h.erase("pbkdf"); }),
         {"invalidFormat", "Missing PBKDF configuration or salt", "plain.bin"}},
        {"salt not Base64", edited([](json& h) { h["salt"] = "abc"; }),
         {"invalidFormat", "Invalid salt encoding", "plain.bin"}},
        {"lower-case algorithm", edited([](json& h) { h["pbkdf"]["algorithm"] = "argon2id"; }),
         {"invalidFormat", "Unsupported KDF algorithm: argon2id", "plain.bin"}},
        {"8-byte salt", edited([](json& h) { h["salt"] = "AAAAAAAAAAA="; }),
         {"BRENIK_ERROR_KEY_DERIVATION", "Key derivation failed", "plain.bin"}},
        {"content not Base64", edited([](json& h) { h["content"] = "@@@@"; }),
         {"invalidFormat", "Invalid content encoding", "plain.bin"}},
        {"unknown cipher", edited([](json& h) { h["cipherAlgo"] = "XYZ"; }),
         {"invalidFormat", "Unsupported cipher algorithm: XYZ", "plain.bin"}},
        {"damaged content", edited([](json& h) {
             std::string c = h["content"];
             // Swaps one valid Base64 character for another, so decoding still works and the
             // damage shows up in authentication. The choice between 'A' and 'B' makes sure that
             // the character really changes.
             c[0] = c[0] == 'A' ? 'B' : 'A';
             h["content"] = c;
         }),
         {"BRENIK_ERROR_INVALID_PASSWORD", "", "plain.bin"}},
        {"streamingMode true without tags", edited([](json& h) {
             // The header has no chunkTags, so with the flag set and keyTag emptied neither form
             // of the document has a tag to check.
             h["streamingMode"] = true;
             h["keyTag"] = "";
         }),
         {"BRENIK_ERROR_BASE64_DECODING", "", "plain.bin"}},
    };
    const auto before = dir.names();
    for (const auto& c : cases) {
        brenik::test::write_file(dir / "case.cry", c.document());
        expect_refused(decrypt_file_reply(dir / "case.cry", whole.password), c.want, c.label);
        fs::remove(dir / "case.cry");
        EXPECT_EQ(dir.names(), before) << c.label << ": nothing left behind";
    }

    expect_refused(decrypt_file_reply(dir / "missing.cry", "x"), {"fileNotFound", "File not found", ""},
                   "missing");
    // The undamaged header, so only the password or the output path can be at fault below. A wrong
    // password gives the same key as the damaged content above: a caller can't tell the two apart.
    brenik::test::write_file(dir / "right.cry", whole.header);
    expect_refused(decrypt_file_reply(dir / "right.cry", "wrong password"),
                   {"BRENIK_ERROR_INVALID_PASSWORD", "Invalid password", "plain.bin"}, "wrong password");
    // The password is right here, so the refusal comes from writing the output, and the stored
    // name is already known.
    expect_refused(decrypt_file_reply(dir / "right.cry", whole.password, dir / "no/such/folder/out"),
                   {"writeFailed", "", "plain.bin"}, "output folder missing");
    EXPECT_FALSE(fs::exists(dir / "plain.bin"));
    EXPECT_TRUE(tmp.names().empty());
}

TEST(DecryptFileRefusals, StreamedDocumentsFailWholeOrNotAtAll) {
    TempDir dir;
    // Five chunks of input give the streamed form, where the encrypted chunks follow the header.
    Document streamed = make_document(dir, 5 * kChunk);
    const std::string plain = brenik::test::pseudo_random_text(5 * kChunk, 7);

    struct Case {
        const char* label;
        std::string document;
        std::string password;
        const char* key;  // nullptr: succeeds
    };
    std::string damaged_third = streamed.data;
    // Flips one bit at offset 2097162, inside the third chunk (2097152 to 3145727). The two chunks
    // before it are intact, so the failure comes after there was something to write, which is what
    // the check for partial output needs.
    damaged_third[2 * kChunk + 10] ^= 1;
    // Both cuts fall on a chunk boundary, so what remains is undamaged and the missing chunks
    // alone make the format invalid, with another key than a failed tag. Bytes after the fifth
    // chunk are ignored.
    const std::vector<Case> cases = {
        {"wrong password", streamed.header + streamed.data, "wrong", "BRENIK_ERROR_DECRYPT_CONTENT"},
        {"third chunk damaged", streamed.header + damaged_third, streamed.password, "BRENIK_ERROR_DECRYPT_CONTENT"},
        {"cut after two chunks", streamed.header + streamed.data.substr(0, 2 * kChunk), streamed.password,
         "BRENIK_ERROR_INVALID_ENCRYPTED_FILE_FORMAT"},
        {"cut after the header", streamed.header, streamed.password, "BRENIK_ERROR_INVALID_ENCRYPTED_FILE_FORMAT"},
        {"extra bytes after the last chunk", streamed.header + streamed.data + "trailing", streamed.password, nullptr},
        {"exact", streamed.header + streamed.data, streamed.password, nullptr},
    };
    for (const auto& c : cases) {
        brenik::test::write_file(dir / "s.cry", c.document);
        Reply r = decrypt_file_reply(dir / "s.cry", c.password);
        if (c.key == nullptr) {
            ASSERT_TRUE(r["success"].get<bool>()) << c.label << r.dump();
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print 5 MiB of text twice.
            EXPECT_TRUE(brenik::test::read_file(dir / "plain.bin") == plain) << c.label;
            // Frees the name for the next case and keeps the folder listing exact.
            fs::remove(dir / "plain.bin");
        } else {
            expect_refused(r, {c.key, "", "plain.bin"}, c.label);
            EXPECT_EQ(dir.names(), (std::set<std::string>{"s.cry"})) << c.label << ": no partial output";
        }
    }

    // An empty tag list is an empty document.
    brenik::test::write_file(dir / "s.cry", rewrite(streamed.header, [](json& h) { h["chunkTags"] = json::array(); }));
    // The same bytes after the header, none, are refused above when the header lists five tags.
    // With no tags listed nothing is missing, so a file of 0 bytes is written.
    Reply empty = decrypt_file_reply(dir / "s.cry", streamed.password);
    ASSERT_TRUE(empty["success"].get<bool>()) << empty.dump();
    EXPECT_EQ(fs::file_size(dir / "plain.bin"), 0u);
}

TEST(DecryptFileInputs, ArchivesAndStoredNames) {
    TempDir dir;
    TempDir tmp;
    brenik::test::TempFolderOverride temp_override(tmp.path());
    Document whole = make_document(dir, 10);

    // A stored name that climbs out of the folder lands in the folder.
    brenik::test::write_file(dir / "climb.cry", rewrite(whole.header, [](json& h) { h["fileName"] = "../../x.bin"; }));
    // Just the last component, x.bin, decides where the output goes. The reply's fileName still
    // shows the stored name unchanged.
    Reply climbed = decrypt_file_reply(dir / "climb.cry", whole.password);
    EXPECT_EQ(climbed["outputPath"], dir.file("x.bin")) << climbed.dump();
    EXPECT_EQ(climbed["fileName"], "../../x.bin");

    // An archive made by Info-ZIP, named in capitals; the document comes out next to it.
    fs::create_directory(dir / "Docs");
    brenik::test::write_file(dir / "Docs/inner.cry", whole.header);
    {
        // zip records paths as given on the command line, so running it inside the folder gives
        // the entry Docs/inner.cry and not an absolute path.
        brenik::test::WorkingFolder cwd(dir.path());
        ASSERT_EQ(brenik::test::run_program({"zip", "-q", "-r", "PACK.ZIP", "Docs"}), 0);
        brenik::test::write_file(dir / "notes.txt", "no document here");
        ASSERT_EQ(brenik::test::run_program({"zip", "-q", "EMPTY.zip", "notes.txt"}), 0);
    }
    Reply packed = decrypt_file_reply(dir / "PACK.ZIP", whole.password);
    // Neither in Docs, where the entry's path points, nor in the temporary folder that receives
    // the extracted copy.
    EXPECT_EQ(packed["outputPath"], (dir / "plain.bin").string()) << packed.dump();
    EXPECT_EQ(brenik::test::read_file(dir / "plain.bin"), brenik::test::pseudo_random_text(10, 7));

    expect_refused(decrypt_file_reply(dir / "EMPTY.zip", whole.password),
                   {"BRENIK_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", "", ""}, "archive without a document");
    // 64 MiB of zeros in 64 KB are no document: refused before the copy is written (a copy that
    // went ahead would stop at the file-size limit instead).
    {
        brenik::test::WorkingFolder cwd(dir.path());
        // Data from standard input is stored under the name "-", so zipnote renames the entry to
        // zeros.cry. Without a .cry name it would be passed over like notes.txt and its contents
        // would not matter.
        ASSERT_EQ(brenik::test::run_shell("head -c 64M /dev/zero | zip -q ZEROS.zip - && "
                                          "printf '@ -\\n@=zeros.cry\\n' | zipnote -w ZEROS.zip"),
                  0);
    }
    {
        brenik::test::FileSizeLimit limit(1 << 20);
        expect_refused(decrypt_file_reply(dir / "ZEROS.zip", whole.password),
                       {"BRENIK_ERROR_INVALID_ENCRYPTED_FILE_FORMAT", "Invalid encrypted file format", ""},
                       "archive of zeros");
    }
    EXPECT_TRUE(tmp.names().empty()) << "extracted copies are removed, after success and failure";
}

TEST(DecryptFileOutputs, FailedWriteKeepsTheExistingFile) {
    TempDir dir;
    Document streamed = make_document(dir, 5 * kChunk);
    // Larger than the limit set below, so it has to be written before the limit applies.
    brenik::test::write_file(dir / "s.cry", streamed.header + streamed.data);
    brenik::test::write_file(dir / "target.bin", "keep me");
    const auto before = dir.names();
    Reply r;
    {
        // Room for one of the five chunks: the write starts well and fails partway. The inner
        // block ends the limit before the results are checked.
        brenik::test::FileSizeLimit limit(kChunk);
        r = decrypt_file_reply(dir / "s.cry", streamed.password, dir / "target.bin");
    }
    EXPECT_EQ(r["errorKey"], "BRENIK_ERROR_IO") << r.dump();
    // 27 is EFBIG on Linux.
    EXPECT_EQ(r["errorMessage"], "I/O error: File too large (os error 27)");
    // The old contents survive only if the target is left alone until the new output is complete.
    EXPECT_EQ(brenik::test::read_file(dir / "target.bin"), "keep me");
    EXPECT_EQ(dir.names(), before);
}
