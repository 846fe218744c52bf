// The streaming engine, file to file: forms, round trips under both chunk
// rules, tampering, truncation, the header-size refusal and output safety.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "crypto/document_stream.hpp"
#include "crypto/encryption.hpp"
#include "crypto/random.hpp"
#include "models/header_writer.hpp"
#include "support/file_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "utils/base64.hpp"

using namespace brenik;
using namespace brenik::crypto;
using Kind = BrenikError::Kind;

namespace {

// Each call draws a fresh salt, so two calls with equal arguments still give different headers. A
// test that compares whole documents byte for byte has to build the fields once and reuse them.
HeaderFields password_fields(Cipher cipher, const std::string& file_name = "data.bin",
                             std::string_view kdf = KDF_NAME_ARGON2ID) {
    HeaderFields f;
    f.cipher_algo = std::string(cipher_name(cipher));
    f.encryption_mode = std::string(MODE_PASSWORD);
    f.file_name = file_name;
    f.pbkdf = pbkdf_config_for(kdf);
    f.salt = base64_encode(generate_salt());
    return f;
}

// Counts the direct children of the folder without descending into subfolders. Tests compare this
// number before and after an operation, so a temporary file that outlives its operation shows up
// as one entry too many.
std::size_t entries(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// Keeps the plaintext in memory beside the path because plain.bin is overwritten by the next seal
// in the same folder. Later comparisons therefore use this copy and not the file.
struct Sealed {
    std::string path;
    Bytes plain;
    SealOutcome outcome;
};

// The plaintext goes through a real file, plain.bin, which stays in the folder and counts as one
// entry in later checks. A second call in the same folder overwrites it, and overwrites the
// document too unless another name is given. A failed seal is reported with its debug form but
// does not end the calling test.
Sealed seal_bytes(const test::TempDir& dir, const Bytes& plain, ByteView key, Cipher cipher,
                  const HeaderFields& fields, const std::string& name = "doc.cry") {
    const std::string input = dir.file("plain.bin");
    test::write_file(input, plain);
    auto in = InputFile::open(input);
    EXPECT_TRUE(in.ok());
    Sealed s{dir.file(name), plain, seal_document(*in, key, cipher, fields, dir.file(name))};
    EXPECT_TRUE(s.outcome.ok()) << (s.outcome.ok() ? "" : s.outcome.failure->error.debug_form());
    return s;
}

// Parses the header from the same file that is then opened, so header and data belong together.
// Tests that need an altered header call open_document directly with their own BrenikDoc.
OpenOutcome open_to(const std::string& cry, ByteView key, ChunkRule rule, const std::string& out) {
    auto doc = BrenikDoc::from_file(cry);
    EXPECT_TRUE(doc.ok());
    return open_document(cry, *doc, key, rule, out);
}

}  // namespace

// Seals at sizes on both sides of the switch from the whole form to the streamed form, checks what
// the header holds in each, then opens every document under both chunk rules. A document written
// by the engine has to give the same plaintext whichever rule reads it.
TEST(DocumentStreamTest, FormsRoundTripUnderBothRules) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    struct Case {
        std::size_t size;
        bool streamed;
        std::uint64_t chunks;
    };
    // 3145728 bytes is exactly 3 MiB and still takes the whole form, with a chunk count of 0. One
    // byte more is streamed: three full chunks of 1048576 bytes and a fourth holding a single
    // byte. 5 MiB + 123 gives five full chunks and a sixth of 123 bytes. Sizes 0 and 1 cover empty
    // and minimal content.
    const Case cases[] = {{0, false, 0}, {1, false, 0}, {3145728, false, 0}, {3145729, true, 4},
                          {5 * 1048576 + 123, true, 6}};
    for (Cipher cipher : {Cipher::AesGcm, Cipher::ChaCha20Poly1305}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cipher_name(cipher)) + " " + std::to_string(c.size));
            const Sealed s = seal_bytes(dir, test::pseudo_random_bytes(c.size, 11), key, cipher, password_fields(cipher));
            EXPECT_EQ(s.outcome.streamed, c.streamed);
            EXPECT_EQ(s.outcome.chunk_count, c.chunks);
            EXPECT_EQ(s.outcome.plaintext_size, c.size);
            // The reported size must match the file on disk, header included, so a caller can rely
            // on the outcome without asking the file system.
            EXPECT_EQ(std::filesystem::file_size(s.path), s.outcome.document_size);

            auto doc = BrenikDoc::from_file(s.path);
            ASSERT_TRUE(doc.ok());
            EXPECT_EQ(doc->streamingMode, c.streamed);
            EXPECT_EQ(is_streamed(*doc), c.streamed);
            if (c.streamed) {
                // In the streamed form the ciphertext follows the header as raw bytes, so the
                // content member is empty, and the single tag gives way to one tag per chunk.
                EXPECT_EQ(doc->chunkTags->size(), c.chunks);
                EXPECT_EQ(doc->chunkSize, 1048576);
                EXPECT_TRUE(doc->content.empty());
                EXPECT_TRUE(doc->keyTag.empty());
                const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
                auto end = BrenikDoc::find_json_end_offset(fd);
                ::close(fd);
                // The end of the JSON found by scanning must equal the header size reported by the
                // seal, because the first ciphertext byte sits at that offset. Other tests add
                // chunk offsets to header_size to damage a chosen chunk.
                EXPECT_EQ(**end, s.outcome.header_size);
            } else {
                // Both ciphers give ciphertext as long as the plaintext and keep the tag apart, so
                // the content is the Base64 length of the plain size. The 16-byte tag takes 24
                // Base64 characters, padding included.
                EXPECT_EQ(doc->content.size(), base64_encoded_length(c.size));
                EXPECT_EQ(doc->keyTag.size(), 24u);
                EXPECT_FALSE(doc->chunkTags.has_value());
            }
            for (ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
                const std::string out = dir.file("out.bin");
                const OpenOutcome o = open_to(s.path, key, rule, out);
                ASSERT_TRUE(o.ok()) << o.failure->error.debug_form();
                EXPECT_EQ(o.streamed, c.streamed);
                EXPECT_EQ(o.plaintext_size, c.size);
                EXPECT_EQ(test::read_file(out), std::string(s.plain.begin(), s.plain.end()));
                // Removed after each rule so that the next open has to create the file itself, and
                // so that the final count of the folder sees only the input and the document.
                std::filesystem::remove(out);
            }
        }
    }
    EXPECT_EQ(entries(dir.path()), 2u);  // plain.bin and doc.cry: no temporary files left behind
}

// Damages one streamed document in several ways and expects the same outcome each time: a decrypt
// failure of the kind the rule gives, and an output path that still holds what it held before.
TEST(DocumentStreamTest, TamperedSwappedAndTruncatedDocumentsFailAndWriteNothing) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // 5 MiB + 77 bytes makes six chunks, the last of only 77 bytes. The partial last chunk matters
    // for the cases that cut or extend the end of the file.
    const Sealed s = seal_bytes(dir, test::pseudo_random_bytes(5 * 1048576 + 77, 13), key, Cipher::AesGcm,
                                password_fields(Cipher::AesGcm));
    const std::string original = test::read_file(s.path);
    const std::size_t h = s.outcome.header_size;
    auto doc = *BrenikDoc::from_file(s.path);

    std::string flipped = original;
    // Chunks count from 0, so an offset of two full chunks past the header lands in the third one,
    // at its byte 5. Chunks 0 and 1 stay intact and decrypt before the failure is met.
    flipped[h + 2 * 1048576 + 5] ^= 0x20;
    std::string swapped = original;
    const auto& tags = *doc.chunkTags;
    // After this first replacement the text of tag 2 stands in the header twice, at its own place
    // and at that of tag 1. The next line therefore searches from the end, to hit the original
    // place of tag 2. Both texts are 24 characters long, so the header keeps its length and the
    // data offset does not move.
    swapped.replace(swapped.find(tags[1]), 24, tags[2]);
    swapped.replace(swapped.rfind(tags[2]), 24, tags[1]);
    std::string extra = original + "trailing";

    struct Case {
        const char* name;
        std::string data;
        Kind exact;     // ChunkRule::ExactData
        Kind tag_by_tag;
    };
    // Under exact data a chunk that does not authenticate is InvalidPassword, and tag by tag it is
    // DecryptContent. A chunk missing altogether is a format error under both. Cutting 10 bytes
    // leaves 67 of the last 77, which is still a chunk, so it fails authentication and not the
    // format check. Adding 8 bytes makes the last chunk 85 bytes long, with the same result.
    const Case cases[] = {
        {"flipped byte in chunk 2", flipped, Kind::InvalidPassword, Kind::DecryptContent},
        {"tags 1 and 2 swapped", swapped, Kind::InvalidPassword, Kind::DecryptContent},
        {"cut after two chunks", original.substr(0, h + 2 * 1048576), Kind::InvalidEncryptedFileFormat,
         Kind::InvalidEncryptedFileFormat},
        {"cut right after the header", original.substr(0, h), Kind::InvalidEncryptedFileFormat,
         Kind::InvalidEncryptedFileFormat},
        {"cut inside the last chunk", original.substr(0, original.size() - 10), Kind::InvalidPassword,
         Kind::DecryptContent},
        // The last chunk is partial, so trailing bytes become part of it.
        {"bytes after a partial last chunk", extra, Kind::InvalidPassword, Kind::DecryptContent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cry = dir.file("case.cry");
        test::write_file(cry, c.data);
        for (ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
            const std::string out = dir.file("out.bin");
            // The output exists beforehand with known text, rewritten for each rule. A decrypt
            // that wrote straight to the output path would destroy this text even when it reports
            // the failure properly.
            test::write_file(out, std::string_view("previous"));
            const OpenOutcome o = open_to(cry, key, rule, out);
            const Kind expected = rule == ChunkRule::ExactData ? c.exact : c.tag_by_tag;
            if (expected == Kind::No) {
                ASSERT_TRUE(o.ok());
                EXPECT_EQ(test::read_file(out), std::string(s.plain.begin(), s.plain.end()));
            } else {
                ASSERT_FALSE(o.ok());
                EXPECT_EQ(o.failure->step, OpenStep::Decrypt);
                EXPECT_EQ(o.failure->error.kind(), expected);
                EXPECT_EQ(test::read_file(out), "previous");  // the old file is never replaced by a partial one
            }
        }
        EXPECT_EQ(entries(dir.path()), 4u);  // plain.bin, doc.cry, case.cry, out.bin
    }

    // After a full last chunk, trailing bytes are ignored tag by tag; exact data refuses them.
    const Sealed full = seal_bytes(dir, test::pseudo_random_bytes(4 * 1048576, 14), key, Cipher::AesGcm,
                                   password_fields(Cipher::AesGcm), "full.cry");
    // 4 MiB fills four chunks exactly, so the 8 added bytes begin where a fifth chunk would. Tag
    // by tag stops once its four tags are used up and never takes them in, while exact data
    // requires the file to end with the last chunk.
    test::write_file(dir.file("full-extra.cry"), test::read_file(full.path) + "trailing");
    EXPECT_TRUE(open_to(dir.file("full-extra.cry"), key, ChunkRule::TagByTag, dir.file("full.out")).ok());
    EXPECT_EQ(test::read_file(dir.file("full.out")), std::string(full.plain.begin(), full.plain.end()));
    EXPECT_EQ(open_to(dir.file("full-extra.cry"), key, ChunkRule::ExactData, dir.file("full.out")).failure->error.kind(),
              Kind::InvalidEncryptedFileFormat);

    // A wrong key fails in each form and rule without an output.
    const Secret wrong = generate_symmetric_key();
    // This path is never created beforehand, so any wrong-key attempt that leaves an output behind
    // is caught by the existence check at the end.
    const std::string missing_out = dir.file("never.bin");
    EXPECT_EQ(open_to(s.path, wrong, ChunkRule::ExactData, missing_out).failure->error.kind(), Kind::InvalidPassword);
    EXPECT_EQ(open_to(s.path, wrong, ChunkRule::TagByTag, missing_out).failure->error.kind(), Kind::DecryptContent);
    // 1000 bytes take the whole form, where a wrong key is InvalidPassword even when the rule is
    // TagByTag. The rule changes the error kind only for the streamed form.
    const Sealed small = seal_bytes(dir, test::pseudo_random_bytes(1000, 1), key, Cipher::ChaCha20Poly1305,
                                    password_fields(Cipher::ChaCha20Poly1305), "small.cry");
    EXPECT_EQ(open_to(small.path, wrong, ChunkRule::TagByTag, missing_out).failure->error.kind(), Kind::InvalidPassword);
    EXPECT_FALSE(std::filesystem::exists(missing_out));
}

// Pairs an unchanged file with an altered parsed header, which works because open_document takes
// the two separately. The expected step and kind show which check comes first in each form and
// under each rule.
TEST(DocumentStreamTest, HeaderChecksOfEachForm) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    const Sealed whole = seal_bytes(dir, test::pseudo_random_bytes(100, 2), key, Cipher::AesGcm,
                                    password_fields(Cipher::AesGcm), "whole.cry");
    // One byte over 3 MiB is the smallest streamed document: four chunks, so tag indexes 0 to 3
    // exist for the cases below.
    const Sealed streamed = seal_bytes(dir, test::pseudo_random_bytes(3145729, 3), key, Cipher::AesGcm,
                                       password_fields(Cipher::AesGcm), "streamed.cry");
    const BrenikDoc whole_doc = *BrenikDoc::from_file(whole.path);
    const BrenikDoc streamed_doc = *BrenikDoc::from_file(streamed.path);
    const std::string out = dir.file("out.bin");

    struct Case {
        const char* name;
        const Sealed* sealed;
        BrenikDoc doc;
        ChunkRule rule;
        OpenStep step;
        Kind kind;
    };
    // The document comes in by value, so each case changes its own copy and the two parsed
    // originals stay as they were for the cases that follow.
    auto with = [](BrenikDoc d, auto change) {
        change(d);
        return d;
    };
    // Kind::No marks a case that must open, and its step is then not looked at. Exact data checks
    // the cipher before the nonce, so with both wrong the cipher is reported. Tag by tag looks up
    // the cipher only when a chunk is handled, so an unknown one passes when there are no tags.
    // "AAAA" is valid Base64 but gives 3 bytes and not 16, which exact data reports as a decoding
    // error. Tag by tag a 15-byte tag is a failed decrypt.
    const Case cases[] = {
        {"whole: content not Base64", &whole, with(whole_doc, [](BrenikDoc& d) { d.content += "="; }),
         ChunkRule::TagByTag, OpenStep::DecodeContent, Kind::Base64Decoding},
        {"whole: unknown cipher", &whole, with(whole_doc, [](BrenikDoc& d) { d.cipherAlgo = "aes-gcm_aad_256"; }),
         ChunkRule::TagByTag, OpenStep::UnknownCipher, Kind::UnsupportedCipherAlgorithm},
        {"whole: empty tag", &whole, with(whole_doc, [](BrenikDoc& d) { d.keyTag.clear(); }), ChunkRule::TagByTag,
         OpenStep::Decrypt, Kind::Base64Decoding},
        {"streamed without tags reads whole", &whole,
         with(whole_doc, [](BrenikDoc& d) { d.streamingMode = true; }), ChunkRule::TagByTag, OpenStep::Decrypt,
         Kind::No},
        {"exact: unknown cipher first", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.cipherAlgo = "X"; d.keyNonce = "!"; }), ChunkRule::ExactData,
         OpenStep::UnknownCipher, Kind::UnsupportedCipherAlgorithm},
        {"exact: 11-byte nonce", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.keyNonce = base64_encode(Bytes(11, 0)); }), ChunkRule::ExactData,
         OpenStep::Decrypt, Kind::Base64Decoding},
        {"exact: chunk size 0", &streamed, with(streamed_doc, [](BrenikDoc& d) { d.chunkSize = 0; }),
         ChunkRule::ExactData, OpenStep::Decrypt, Kind::InvalidEncryptedFileFormat},
        {"exact: chunk size missing", &streamed, with(streamed_doc, [](BrenikDoc& d) { d.chunkSize.reset(); }),
         ChunkRule::ExactData, OpenStep::Decrypt, Kind::InvalidEncryptedFileFormat},
        {"exact: bad tag text", &streamed, with(streamed_doc, [](BrenikDoc& d) { (*d.chunkTags)[3] = "AAAA"; }),
         ChunkRule::ExactData, OpenStep::Decrypt, Kind::Base64Decoding},
        {"by tag: nonce not Base64", &streamed, with(streamed_doc, [](BrenikDoc& d) { d.keyNonce = "!"; }),
         ChunkRule::TagByTag, OpenStep::Decrypt, Kind::Base64Decoding},
        {"by tag: 11-byte nonce", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.keyNonce = base64_encode(Bytes(11, 0)); }), ChunkRule::TagByTag,
         OpenStep::Decrypt, Kind::InvalidNonce},
        {"by tag: unknown cipher once a chunk is read", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.cipherAlgo = "X"; }), ChunkRule::TagByTag, OpenStep::UnknownCipher,
         Kind::UnsupportedCipherAlgorithm},
        {"by tag: no tags, unknown cipher", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.cipherAlgo = "X"; d.chunkTags->clear(); }), ChunkRule::TagByTag,
         OpenStep::Decrypt, Kind::No},
        {"by tag: short tag", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { (*d.chunkTags)[0] = base64_encode(Bytes(15, 0)); }),
         ChunkRule::TagByTag, OpenStep::Decrypt, Kind::DecryptContent},
        {"by tag: fewer tags than chunks", &streamed,
         with(streamed_doc, [](BrenikDoc& d) { d.chunkTags->resize(2); }), ChunkRule::TagByTag, OpenStep::Decrypt,
         Kind::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenOutcome o = open_document(c.sealed->path, c.doc, key, c.rule, out);
        if (c.kind == Kind::No) {
            EXPECT_TRUE(o.ok()) << o.failure->error.debug_form();
        } else {
            ASSERT_FALSE(o.ok());
            EXPECT_EQ(o.failure->step, c.step);
            EXPECT_EQ(o.failure->error.kind(), c.kind);
        }
    }
    // A short key is refused before anything is read or written.
    const OpenOutcome short_key = open_document(streamed.path, streamed_doc, Bytes(31, 0), ChunkRule::ExactData,
                                                dir.file("none.bin"));
    // A key of 31 bytes fits neither cipher. KeyDerivation is expected from opening and sealing
    // alike, and neither may leave a file at its output path.
    EXPECT_EQ(short_key.failure->error.kind(), Kind::KeyDerivation);
    auto in = InputFile::open(whole.path);
    EXPECT_EQ(seal_document(*in, Bytes(31, 0), Cipher::AesGcm, password_fields(Cipher::AesGcm), dir.file("x.cry"))
                  .failure->error.kind(),
              Kind::KeyDerivation);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.cry")));
    // A missing document in the streamed form.
    const OpenOutcome gone = open_document(dir.file("gone.cry"), streamed_doc, key, ChunkRule::TagByTag, out);
    // The header was parsed earlier from another file, so nothing fails until the engine opens the
    // document itself for its data. That is why the step is OpenInput and not Decrypt.
    EXPECT_EQ(gone.failure->step, OpenStep::OpenInput);
    EXPECT_EQ(gone.failure->error.kind(), Kind::Io);
}

// Readers scan at most HEADER_SCAN_LIMIT bytes for the header: with a one-letter
// name, Argon2id and AES-GCM the header is 391 + 32n bytes, so 6387 chunks fit
// and 6388 would make a document that could never be opened.
TEST(DocumentStreamTest, RefusesADocumentWhoseHeaderReadersCouldNotFind) {
    const HeaderFields fields = password_fields(Cipher::AesGcm, "a");
    // Each tag costs 32 bytes: 24 characters of Base64 and 8 of layout around them. Four tags give
    // 391 + 128 = 519 bytes.
    EXPECT_EQ(*streamed_header_length(fields, 4), 391u + 32 * 4);
    EXPECT_EQ(*streamed_header_length(fields, 6387), 391u + 32 * 6387);
    // 6387 tags give 204775 bytes and 6388 give 204807, so these two checks hold only while the
    // scan limit lies between 204775 and 204806. A change to the header layout, or to the limit,
    // moves the largest chunk count and needs new numbers here.
    EXPECT_LE(*streamed_header_length(fields, 6387), HEADER_SCAN_LIMIT);
    EXPECT_GT(*streamed_header_length(fields, 6388), HEADER_SCAN_LIMIT);

    test::TempDir dir;
    const std::string input = dir.file("huge.bin");
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(6388) * 1048576), 0);  // sparse: nothing is read
    ::close(fd);
    auto in = InputFile::open(input);
    ASSERT_TRUE(in.ok());
    // The refusal can come before any data is read because the size of a regular file gives the
    // chunk count, and the chunk count gives the header length. Found only at the end, the same
    // problem would cost more than 6 GiB of encryption first.
    const SealOutcome o = seal_document(*in, generate_symmetric_key(), Cipher::AesGcm, fields, dir.file("huge.cry"));
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.failure->step, SealStep::Header);
    EXPECT_EQ(o.failure->error.kind(), Kind::FileSizeTooBig);
    EXPECT_EQ(entries(dir.path()), 1u);  // nothing written
}

// Covers inputs and outputs that are not plain new files: a folder, a pipe, a target that exists
// already and a target folder that does not. Each refusal is tied to the step that notices it.
TEST(DocumentStreamTest, InputsAndOutputsAtTheEdges) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // A folder is refused when opened, as reading it would fail.
    auto folder = InputFile::open(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().display(), "I/O error: Is a directory (os error 21)");

    // A pipe longer than the threshold is sealed in the streamed form.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes plain = test::pseudo_random_bytes(3 * 1048576 + 4000, 17);
    // Opening a pipe for writing waits until someone opens it for reading, and the other way
    // round, so the two ends need separate threads. The writer also has to run during the seal,
    // since a pipe holds far less than the 3 MiB + 4000 bytes sent through it.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        (void)write_all(fd, plain.data(), plain.size());
        ::close(fd);
    });
    auto in = InputFile::open(fifo);
    ASSERT_TRUE(in.ok());
    // A pipe has no size to ask for, so the form cannot be chosen from it in advance. The choice
    // has to come from the data itself, which runs 4000 bytes past the threshold.
    EXPECT_FALSE(in->is_regular());
    const SealOutcome piped = seal_document(*in, key, Cipher::ChaCha20Poly1305,
                                            password_fields(Cipher::ChaCha20Poly1305), dir.file("piped.cry"));
    // Joined before the outcome is asserted, because a failed ASSERT returns from the test and
    // destroying a thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_TRUE(piped.ok());
    EXPECT_TRUE(piped.streamed);
    ASSERT_TRUE(open_to(dir.file("piped.cry"), key, ChunkRule::ExactData, dir.file("piped.out")).ok());
    EXPECT_EQ(test::read_file(dir.file("piped.out")), std::string(plain.begin(), plain.end()));

    // NoClobber leaves an existing file alone.
    test::write_file(dir.file("taken.cry"), std::string_view("mine"));
    test::write_file(dir.file("p.bin"), std::string_view("hello"));
    auto small = InputFile::open(dir.file("p.bin"));
    // The refusal is reported at Commit and not at CreateOutput: the existing file only matters
    // once the finished document is to take its name. A caller with NoClobber therefore learns of
    // the conflict after the sealing work is done.
    const SealOutcome refused = seal_document(*small, key, Cipher::AesGcm, password_fields(Cipher::AesGcm),
                                              dir.file("taken.cry"), AtomicOutputFile::Replace::NoClobber);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure->step, SealStep::Commit);
    EXPECT_EQ(refused.failure->error.display(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(test::read_file(dir.file("taken.cry")), "mine");

    // An output folder that does not exist.
    auto again = InputFile::open(dir.file("p.bin"));
    // Here the failure does come at CreateOutput, since the output cannot even be started in a
    // folder that is missing. It is reported as an I/O error and the folder is not created on
    // demand.
    const SealOutcome nowhere = seal_document(*again, key, Cipher::AesGcm, password_fields(Cipher::AesGcm),
                                              dir.file("no/such/folder.cry"));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.failure->step, SealStep::CreateOutput);
    EXPECT_EQ(nowhere.failure->error.kind(), Kind::Io);
}

// In certificate mode the header carries a kewc member in place of the password members. The
// cipher name in the fields is plain text for the header, and the cipher argument alone decides
// how the data is sealed.
TEST(DocumentStreamTest, CertificateModeHeaderMembers) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    HeaderFields f;
    f.cipher_algo = "some other cipher";  // written unchanged, sealed with AES-GCM as asked
    f.encryption_mode = std::string(MODE_CERTIFICATE);
    f.file_name = "report.pdf";
    // The first member is left unset on purpose. It must appear in the header as null and not be
    // dropped, and it must read back as unset.
    f.kewc = KewcConfig{std::nullopt, "cmVjaXBpZW50"};
    const Sealed s = seal_bytes(dir, test::pseudo_random_bytes(10, 4), key, Cipher::AesGcm, f);
    const std::string text = test::read_file(s.path);
    // Matches the exact text with its indentation, member order and line ends, so a change in the
    // writer's layout shows here even if the JSON would still parse to the same values.
    EXPECT_NE(text.find("  \"kewc\": {\n    \"me\": null,\n    \"recipient\": \"cmVjaXBpZW50\"\n  },\n"),
              std::string::npos);
    // Neither field was set, so their names must be absent from the document altogether, not
    // written as null or as empty text.
    EXPECT_EQ(text.find("salt"), std::string::npos);
    EXPECT_EQ(text.find("pbkdf"), std::string::npos);
    auto doc = BrenikDoc::from_file(s.path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->cipherAlgo, "some other cipher");
    EXPECT_EQ(doc->kewc, f.kewc);
}

// Reads and writes run ahead of and behind the cipher: a failure halfway must
// still be the one a plain loop would report, end every thread, and leave no file.
TEST(DocumentStreamTest, FailuresMidStreamLeaveNothingBehind) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // 8 MiB + 123 bytes gives nine chunks, enough that reading, encrypting and writing are busy
    // with different chunks when the failure comes.
    const Bytes plain = test::pseudo_random_bytes(8 * 1048576 + 123, 23);
    const Sealed s = seal_bytes(dir, plain, key, Cipher::AesGcm, password_fields(Cipher::AesGcm));
    ASSERT_EQ(s.outcome.chunk_count, 9u);
    const std::size_t files_before = entries(dir.path());  // plain.bin and doc.cry

    // The input shrinks or grows between its size being taken and its end.
    for (const std::uint64_t new_size : {5 * 1048576 + 7ull, plain.size() + 1ull}) {
        test::write_file(dir.file("changing.bin"), plain);
        auto in = InputFile::open(dir.file("changing.bin"));
        ASSERT_TRUE(in.ok());
        // The file changes after it was opened but before sealing starts, and it then stays the
        // same throughout. The mismatch can therefore only be noticed against the size taken when
        // it was opened. Shrinking to 5 MiB + 7 ends the data early, and growing by one byte
        // leaves data past the expected end.
        ASSERT_EQ(::truncate(dir.file("changing.bin").c_str(), static_cast<off_t>(new_size)), 0);
        const SealOutcome o = seal_document(*in, key, Cipher::AesGcm, password_fields(Cipher::AesGcm),
                                            dir.file("changing.cry"));
        ASSERT_FALSE(o.ok());
        EXPECT_EQ(o.failure->step, SealStep::ReadInput);
        EXPECT_EQ(o.failure->error.display(), "I/O error: the input file changed while it was read");
        // Only the changed input is removed by hand. If the failed seal had left a document or a
        // temporary file, the count on the next line would be higher than before.
        ASSERT_EQ(::unlink(dir.file("changing.bin").c_str()), 0);
        EXPECT_EQ(entries(dir.path()), files_before);
    }

    const std::string too_large = "I/O error: File too large (os error 27)";
    std::string damaged = test::read_file(s.path);
    // Flips one bit in byte 10 of chunk 6, the seventh. Chunks 0 to 5 still decrypt, so there is
    // output to write before the damage is reached.
    damaged[s.outcome.header_size + 6 * 1048576 + 10] ^= 1;
    // This file is larger than 8 MiB, so it has to be written before the 5 MiB limit below takes
    // effect.
    test::write_file(dir.file("damaged.cry"), std::string_view(damaged));
    {
        test::FileSizeLimit limit(5 * 1048576);  // every write past 5 MiB fails with EFBIG
        auto in = InputFile::open(dir.file("plain.bin"));
        ASSERT_TRUE(in.ok());
        // The header takes part of the 5 MiB, so the limit is hit while the fifth chunk is being
        // written. The seal must report the write error itself, and not some later effect of its
        // threads stopping.
        const SealOutcome sealed = seal_document(*in, key, Cipher::ChaCha20Poly1305,
                                                 password_fields(Cipher::ChaCha20Poly1305), dir.file("big.cry"));
        ASSERT_FALSE(sealed.ok());
        EXPECT_EQ(sealed.failure->step, SealStep::WriteContent);
        EXPECT_EQ(sealed.failure->error.display(), too_large);
        for (const ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
            // The decrypted output has no header, so chunks 0 to 4 fill the 5 MiB exactly and
            // chunk 5 is the first that cannot be written.
            const OpenOutcome opened = open_to(s.path, key, rule, dir.file("big.out"));
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.failure->step, OpenStep::WriteOutput);
            EXPECT_EQ(opened.failure->error.display(), too_large);
        }
        // Chunk 6 does not authenticate, but writing chunk 5 fails first in a plain loop.
        for (const ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
            // Chunk 6 may already have failed its check in memory while chunk 5 still waits to be
            // written. The engine has to report failures in stream order and not in the order they
            // happen, or the result would depend on timing.
            const OpenOutcome opened = open_to(dir.file("damaged.cry"), key, rule, dir.file("big.out"));
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.failure->step, OpenStep::WriteOutput);
            EXPECT_EQ(opened.failure->error.display(), too_large);
        }
    }
    ASSERT_EQ(::unlink(dir.file("damaged.cry").c_str()), 0);
    EXPECT_EQ(entries(dir.path()), files_before);
}

// Exact data from a writer with another chunk size: chunks smaller than a read,
// straddling reads, and spanning several reads all come back byte for byte.
TEST(DocumentStreamTest, ExactDataWithOtherChunkSizes) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // The size is 7340037 bytes. Chunks of 4099 bytes give 1791 pieces, and 1048577 gives seven,
    // each boundary one byte later against the reads than the one before. 2621440 is two and a
    // half reads and gives three, and 7340037 puts everything in a single chunk.
    const Bytes plain = test::pseudo_random_bytes(7 * 1048576 + 5, 29);
    // Serves only to supply a real header for the start of the file. Its own data is cut off, and
    // its tags and chunk size are replaced in the parsed document, not in the text.
    const Sealed carrier = seal_bytes(dir, test::pseudo_random_bytes(3145729, 30), key, Cipher::AesGcm,
                                      password_fields(Cipher::AesGcm));
    const std::string header = test::read_file(carrier.path).substr(0, carrier.outcome.header_size);
    for (const std::uint64_t chunk_size : {4099ull, 1048577ull, 2621440ull, 7340037ull}) {
        SCOPED_TRACE(chunk_size);
        // Encrypts in memory with the chosen chunk size and returns nonce, tags and ciphertext
        // apart. These three, together with the size, are what the parsed header has to carry to
        // match the new data.
        auto sealed = encrypt_streaming_aes_gcm(plain, key, chunk_size);
        ASSERT_TRUE(sealed.ok());
        BrenikDoc doc = *BrenikDoc::from_file(carrier.path);
        doc.keyNonce = sealed->nonce;
        doc.chunkTags = sealed->chunk_tags;
        doc.chunkSize = static_cast<std::int32_t>(chunk_size);
        const std::string cry = dir.file("other.cry");
        Bytes data = sealed->ciphertext;
        test::write_file(cry, header + std::string(data.begin(), data.end()));
        const OpenOutcome o = open_document(cry, doc, key, ChunkRule::ExactData, dir.file("other.out"));
        ASSERT_TRUE(o.ok()) << o.failure->error.debug_form();
        EXPECT_EQ(test::read_file(dir.file("other.out")), std::string(plain.begin(), plain.end()));

        // The third byte from the end lies in the last chunk at each of these sizes. With several
        // chunks, the earlier plaintext has been decrypted by the time the failure shows, and
        // still no output file may appear.
        data[data.size() - 3] ^= 1;  // the last chunk no longer authenticates
        test::write_file(cry, header + std::string(data.begin(), data.end()));
        const OpenOutcome bad = open_document(cry, doc, key, ChunkRule::ExactData, dir.file("bad.out"));
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.failure->error.kind(), Kind::InvalidPassword);
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.out")));
    }
}

// The cipher on a pool of workers and on one thread: the same document byte for
// byte for the same key and nonce, at sizes around chunk boundaries, and the
// same plaintext back whichever opens it.
TEST(DocumentStreamTest, PoolAndOneThreadGiveTheSameBytes) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // The nonce is fixed here because a normal seal leaves the caller no way to set it. With key,
    // nonce and header fields held equal, the worker count is the only thing left that could
    // change the bytes. It serves both ciphers, as each takes 12 bytes.
    const Bytes nonce = generate_nonce_aes();
    constexpr std::uint64_t MiB = 1048576;
    for (const Cipher cipher : {Cipher::AesGcm, Cipher::ChaCha20Poly1305}) {
        // The first size is the smallest that is streamed. The next three end one byte before,
        // exactly on and one byte after a chunk boundary, giving 4, 4 and 5 chunks. The last gives
        // 10 chunks, more than there are workers, so each worker has to come back for further
        // ones.
        for (const std::uint64_t size : {3 * MiB + 1, 4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 9 * MiB + 17}) {
            SCOPED_TRACE(testing::Message() << cipher_name(cipher) << " " << size);
            const Bytes plain = test::pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
            test::write_file(dir.file("plain.bin"), plain);
            // Built once per size and shared by both seals, because the random salt would
            // otherwise make the headers differ.
            const HeaderFields fields = password_fields(cipher);
            std::string documents[2];
            for (const std::size_t workers : {1u, 3u}) {
                auto in = InputFile::open(dir.file("plain.bin"));
                ASSERT_TRUE(in.ok());
                const std::string cry = dir.file("w" + std::to_string(workers) + ".cry");
                const SealOutcome o =
                    detail::seal_document_with_nonce(*in, key, cipher, fields, cry, nonce, StreamTuning{workers});
                ASSERT_TRUE(o.ok()) << o.failure->error.debug_form();
                ASSERT_TRUE(o.streamed);
                documents[workers == 1 ? 0 : 1] = test::read_file(cry);
            }
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data, which EXPECT_EQ would do.
            EXPECT_TRUE(documents[0] == documents[1]);
            for (const ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
                // The document sealed by three workers is opened by one and by four, so the count
                // used for sealing must leave no trace that the opener depends on.
                for (const std::size_t workers : {1u, 4u}) {
                    auto doc = BrenikDoc::from_file(dir.file("w3.cry"));
                    ASSERT_TRUE(doc.ok());
                    const OpenOutcome o = open_document(dir.file("w3.cry"), *doc, key, rule, dir.file("out.bin"),
                                                        AtomicOutputFile::Replace::Overwrite, StreamTuning{workers});
                    ASSERT_TRUE(o.ok()) << o.failure->error.debug_form();
                    EXPECT_TRUE(test::read_file(dir.file("out.bin")) == std::string(plain.begin(), plain.end()));
                }
            }
        }
    }
}

// A damaged chunk anywhere in a long stream, or two damages of different kinds:
// the pool reports what the one-thread path reports (the earlier chunk's), and
// leaves no file behind.
TEST(DocumentStreamTest, DamageAnywhereGivesTheOneThreadError) {
    test::TempDir dir;
    const Secret key = generate_symmetric_key();
    // 24 MiB + 5 bytes gives 25 chunks, numbered 0 to 24, and the last holds only 5 bytes. That is
    // long enough for the pool to be working well past a damaged chunk when its failure is found.
    const Sealed s = seal_bytes(dir, test::pseudo_random_bytes(24 * 1048576 + 5, 41), key, Cipher::ChaCha20Poly1305,
                                password_fields(Cipher::ChaCha20Poly1305));
    ASSERT_EQ(s.outcome.chunk_count, 25u);
    const std::string original = test::read_file(s.path);
    const BrenikDoc doc = *BrenikDoc::from_file(s.path);
    const std::size_t files_before = entries(dir.path());

    struct Damage {
        std::uint64_t flipped_chunk;  // a byte flipped in its data (~0: none)
        std::uint64_t bad_tag_chunk;  // its tag text no longer Base64 (~0: none)
        Kind exact, by_tag;
    };
    constexpr std::uint64_t kNone = ~0ull;
    // The first three rows put the damage at the start, in the middle and at the very end. The
    // last two combine a flipped byte with a bad tag text, in both orders. With chunk 5 flipped
    // and tag 9 bad, the authentication error wins; the other way round it is the Base64 error. A
    // bad tag further on must not be reported ahead of an earlier chunk, even under exact data.
    const Damage damages[] = {
        {0, kNone, Kind::InvalidPassword, Kind::DecryptContent},
        {13, kNone, Kind::InvalidPassword, Kind::DecryptContent},
        {24, kNone, Kind::InvalidPassword, Kind::DecryptContent},
        {5, 9, Kind::InvalidPassword, Kind::DecryptContent},
        {9, 5, Kind::Base64Decoding, Kind::Base64Decoding},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(testing::Message() << "flipped " << d.flipped_chunk << ", bad tag " << d.bad_tag_chunk);
        std::string damaged = original;
        // The offset of 3 stays inside every chunk, including the last one with its 5 bytes.
        if (d.flipped_chunk != kNone) damaged[s.outcome.header_size + d.flipped_chunk * 1048576 + 3] ^= 0x20;
        test::write_file(dir.file("damaged.cry"), std::string_view(damaged));
        BrenikDoc damaged_doc = doc;
        // Only the parsed copy is changed, so the header text and the data offset in the file stay
        // the same. The asterisk is outside the Base64 alphabet, so the text fails at decoding,
        // before the cipher sees it.
        if (d.bad_tag_chunk != kNone) (*damaged_doc.chunkTags)[d.bad_tag_chunk] = "not*base64";
        for (const ChunkRule rule : {ChunkRule::ExactData, ChunkRule::TagByTag}) {
            // One worker gives the reference result and four must give the same, so both are
            // checked against a single table entry. A race between workers would show as a
            // different kind in the rows with two damages.
            for (const std::size_t workers : {1u, 4u}) {
                SCOPED_TRACE(workers);
                const OpenOutcome o = open_document(dir.file("damaged.cry"), damaged_doc, key, rule,
                                                    dir.file("out.bin"), AtomicOutputFile::Replace::Overwrite,
                                                    StreamTuning{workers});
                ASSERT_FALSE(o.ok());
                EXPECT_EQ(o.failure->step, OpenStep::Decrypt);
                EXPECT_EQ(o.failure->error.kind(), rule == ChunkRule::ExactData ? d.exact : d.by_tag);
                EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
            }
        }
        // Removed so that the count on the next line is compared with the folder as it was before
        // the loop, when it held only the input and the document.
        ASSERT_EQ(::unlink(dir.file("damaged.cry").c_str()), 0);
        EXPECT_EQ(entries(dir.path()), files_before);
    }
}
