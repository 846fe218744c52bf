// Streamed documents sealed straight into an archive: the hand-laid Deflate
// pieces inflate to what they claim, and the archives read back everywhere.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "crypto/document_stream.hpp"
#include "crypto/random.hpp"
#include "models/brenik_doc.hpp"
#include "models/header_writer.hpp"
#include "utils/base64.hpp"
#include "zip/extract.hpp"
#include "zip/stored_deflate.hpp"
#include "zip/streamed_entry_sink.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

namespace {
using namespace ziptest;
using namespace brenik::test;
namespace fs = std::filesystem;

// An empty stored block with the final bit set: 01, then length 0000 and its complement FFFF. It
// closes streams whose own blocks are not marked final. The length 5 is given because the bytes
// include NULs.
const std::string kFinalBlock("\x01\x00\x00\xFF\xFF", 5);

// Inflates a raw Deflate stream that must end exactly at its input's end.
std::optional<std::string> inflate_all(const std::string& stream) {
    z_stream z{};
    // Negative window bits tell zlib to expect raw Deflate, without its own header and checksum,
    // as ZIP entries hold it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    char buffer[65536];
    // Runs until the status is no longer Z_OK. Input that stops early ends the loop too, because
    // inflate returns Z_BUF_ERROR once it can make no progress.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Bytes left over after the final block count as a failure, so a wrong length cannot hide
    // behind a stream that otherwise decodes.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

TEST(StoredDeflate, EmptyBlocksMakeEveryReachableSizeAndInflateToNothing) {
    for (std::size_t size = 0; size <= 200; ++size) {
        SCOPED_TRACE(size);
        const auto blocks = brenik::zip::empty_blocks(size);
        // Deflate's own arithmetic fits this gap. Some number of empty fixed-Huffman blocks at 10
        // bits each, then an empty stored block (3 bits, padding to a byte, 4 length bytes), makes
        // 5, 6, 7 and 9 bytes for 0, 1, 2 and 3 of them: 8 is skipped.
        if (size < 5 || size == 8) {
            EXPECT_FALSE(blocks.has_value());
            continue;
        }
        ASSERT_TRUE(blocks.has_value());
        EXPECT_EQ(blocks->size(), size);
        // The empty blocks are not final, so the closing block has to follow before inflate_all
        // accepts the stream.
        EXPECT_EQ(inflate_all(*blocks + kFinalBlock), std::string());
        // Data that follows must still be read from a byte boundary.
        EXPECT_EQ(inflate_all(*blocks + std::string("\x01\x03\x00\xFC\xFF" "abc", 8)), std::string("abc"));
    }
}

// Texts from very compressible to random: the compressed form leaves every kind
// of gap to pad (or none, or too little), and random text goes out stored.
TEST(StoredDeflate, TextTakesExactlyItsStoredSizeAndInflatesBack) {
    // The fixed seed and the generator's standardised output give the same texts on every run.
    std::mt19937 rng(3);
    std::vector<std::string> texts = {"", "{}", std::string(70000, 'a')};
    for (std::size_t length : {1u, 40u, 300u, 2000u, 70000u, 140000u}) {
        for (int percent_random : {0, 5, 30, 70, 100}) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                // The pattern is 16 characters long, so i % 16 repeats it without reaching the
                // terminating NUL. The share of random bytes decides how well the text compresses.
                text.push_back(static_cast<int>(rng() % 100) < percent_random ? static_cast<char>(rng())
                                                                               : "{\"chunkTags\":[]}"[i % 16]);
            }
            texts.push_back(std::move(text));
        }
    }
    std::set<std::size_t> gaps;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const std::string blocks = brenik::zip::fixed_size_text_blocks(text);
        // The size must follow from the text's length alone, whatever the text says, so room for
        // it can be worked out from the length.
        EXPECT_EQ(blocks.size(), brenik::zip::stored_size(text.size()));
        const auto back = inflate_all(blocks + kFinalBlock);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == text);
        // Records how much padding the text called for, as the fixed size less what raw_deflate
        // makes of it. The empty text is left out.
        if (!text.empty()) gaps.insert(blocks.size() - raw_deflate(text).size());
    }
    EXPECT_GT(gaps.size(), 10u);  // a spread of padding cases, not one
}

// Keeps the key beside the outcome, so that a test can open the document it has just sealed.
struct Sealed {
    brenik::crypto::SealOutcome outcome;
    brenik::Secret key;
};

// Seals plain with a fresh key and hands seal_document both destinations: a streamed document goes
// to the sink, a whole-form one to cry. NoClobber here concerns cry; the sink has a replace mode
// of its own. The check on the input is an EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value.
Sealed seal_into(const fs::path& plain, const fs::path& cry, brenik::DocumentSink& sink) {
    using namespace brenik;
    auto input = InputFile::open(plain.string());
    EXPECT_TRUE(input.ok());
    HeaderFields fields;
    fields.cipher_algo = std::string(crypto::cipher_name(crypto::Cipher::AesGcm));
    fields.encryption_mode = std::string(MODE_PASSWORD);
    fields.file_name = "plain.bin";
    fields.pbkdf = pbkdf_config_for(KDF_NAME_ARGON2ID);
    fields.salt = base64_encode(crypto::generate_salt());
    Sealed s{{}, crypto::generate_symmetric_key()};
    s.outcome = crypto::seal_document(*input, s.key, crypto::Cipher::AesGcm, fields, cry.string(),
                                      AtomicOutputFile::Replace::NoClobber, sink);
    return s;
}

TEST(StreamedEntrySink, SealedArchivesReadBackEverywhereAndDecrypt) {
    using namespace brenik;
    TempDir dir;
    std::mt19937 rng(11);
    // The first size is one byte past 3 MiB, just enough for the document to be streamed. Neither
    // size is a whole number of MiB, so the end of the data is uneven too.
    for (std::size_t size : {std::size_t{3 * 1048576 + 1}, std::size_t{5 * 1048576 + 70001}}) {
        SCOPED_TRACE(size);
        std::string plain(size, '\0');
        for (auto& c : plain) c = static_cast<char>(rng());
        write_file(dir / "plain.bin", plain);
        const fs::path zip = dir / "doc.zip";
        zip::StreamedEntrySink sink(zip, "doc.cry");
        const Sealed sealed = seal_into(dir / "plain.bin", dir / "unused.cry", sink);
        ASSERT_TRUE(sealed.outcome.ok()) << sealed.outcome.failure->error.debug_form();
        ASSERT_TRUE(sealed.outcome.streamed);
        EXPECT_FALSE(fs::exists(dir / "unused.cry"));
        // The chunk data costs 5 bytes per 64 KiB; the header's room starts with a
        // compressed block (BTYPE 01 or 10), not a stored one.
        EXPECT_LT(fs::file_size(zip), sealed.outcome.document_size + size / 65535 * 5 + 200);
        // A local file header has 30 fixed bytes, then the name, and there is no extra field, so
        // the Deflate data starts at byte 37. Bits 1 and 2 of that byte are the block type, and
        // the mask 0x06 gives 0 for a stored block.
        EXPECT_NE(read_file(zip)[30 + std::string("doc.cry").size()] & 0x06, 0);

        std::string output;
        EXPECT_EQ(run_shell("unzip -t " + shell_quote(zip), &output), 0) << output;
        ASSERT_EQ(run_shell("TZ=UTC0 zipinfo -v " + shell_quote(zip), &output), 0) << output;
        // These strings include zipinfo's column spacing and have to match it exactly.
        EXPECT_NE(output.find("compression method:                             deflated"), std::string::npos);
        EXPECT_NE(output.find("compression sub-type (deflation):               normal"), std::string::npos);
        // No data descriptor follows the entry, so its checksum and sizes stand in the local
        // header itself.
        EXPECT_NE(output.find("extended local header:                          no"), std::string::npos);
        EXPECT_NE(output.find("length of extra field:                          0 bytes"), std::string::npos);
        EXPECT_EQ(run_shell("7zz t " + shell_quote(zip), &output), 0) << output;
        ASSERT_EQ(run_shell("7zz x -so " + shell_quote(zip), &output), 0);
        // Copied because the next commands reuse output. Python and unzip must then produce the
        // same bytes as 7zz.
        const std::string document = output;
        EXPECT_EQ(document.size(), sealed.outcome.document_size);
        ASSERT_EQ(run_shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                      "assert z.testzip() is None; sys.stdout.buffer.write(z.read(\"doc.cry\"))' " + shell_quote(zip),
                      &output),
                  0);
        EXPECT_TRUE(output == document);
        ASSERT_EQ(run_shell("unzip -p " + shell_quote(zip), &output), 0);
        EXPECT_TRUE(output == document);

        auto extracted = zip::extract_cry_from_zip(zip, dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_TRUE(read_file(*extracted) == document);
        // Completes the circle: the extracted document is parsed, opened with the key it was
        // sealed with and compared with the original bytes.
        auto doc = BrenikDoc::from_file(extracted->string());
        ASSERT_TRUE(doc.ok());
        const auto opened = crypto::open_document(extracted->string(), *doc, sealed.key, crypto::ChunkRule::ExactData,
                                                  (dir / "opened.bin").string());
        ASSERT_TRUE(opened.ok());
        EXPECT_TRUE(read_file(dir / "opened.bin") == plain);
        fs::remove_all(dir / "out");
        fs::remove(zip);
    }
}

// Whole-form documents leave the sink alone; failures leave nothing behind and
// an existing archive untouched.
TEST(StreamedEntrySink, WholeFormSkipsTheSinkAndFailuresLeaveNothing) {
    TempDir dir;
    write_file(dir / "small.bin", "a short note");
    {
        brenik::zip::StreamedEntrySink sink(dir / "small.zip", "small.cry");
        const Sealed sealed = seal_into(dir / "small.bin", dir / "small.cry", sink);
        ASSERT_TRUE(sealed.outcome.ok());
        // Twelve bytes fit the whole form, so the document is written to small.cry and the unused
        // sink must not create its archive.
        EXPECT_FALSE(sealed.outcome.streamed);
        EXPECT_TRUE(fs::exists(dir / "small.cry"));
        EXPECT_FALSE(fs::exists(dir / "small.zip"));
    }
    // Just over 3 MiB, so the document is streamed and the cases below really reach the sink.
    std::string big(3 * 1048576 + 7, 'x');
    write_file(dir / "big.bin", big);
    write_file(dir / "taken.zip", "previous archive");
    fs::create_directory(dir / "folder.zip");
    struct Case {
        const char* label;
        const char* target;
        brenik::AtomicOutputFile::Replace replace;
        brenik::crypto::SealStep step;
    };
    // The step tells when the trouble shows. A taken name is noticed at Commit, after the document
    // has been sealed, so there is output to clean up; a folder in the way or a missing parent
    // already fails at CreateOutput.
    const Case cases[] = {
        {"existing archive, no clobber", "taken.zip", brenik::AtomicOutputFile::Replace::NoClobber,
         brenik::crypto::SealStep::Commit},
        {"a folder in the way", "folder.zip", brenik::AtomicOutputFile::Replace::Overwrite,
         brenik::crypto::SealStep::CreateOutput},
        {"no such folder", "missing/doc.zip", brenik::AtomicOutputFile::Replace::Overwrite,
         brenik::crypto::SealStep::CreateOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        brenik::zip::StreamedEntrySink sink(dir / c.target, "big.cry", c.replace);
        const Sealed sealed = seal_into(dir / "big.bin", dir / "big.cry", sink);
        ASSERT_FALSE(sealed.outcome.ok());
        EXPECT_EQ(sealed.outcome.failure->step, c.step);
    }
    {  // past 4 GiB without ZIP64: refused before anything is written
        // Calls open directly with a size of 4294967296, one more than 32 bits hold, which spares
        // the test from sealing a file that large.
        brenik::zip::StreamedEntrySink sink(dir / "huge.zip", "huge.cry");
        const brenik::Status opened = sink.open(600, 0x100000000ull, 4096);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text(), "Large file option has not been set");
    }
    EXPECT_EQ(read_file(dir / "taken.zip"), "previous archive");
    // Compares the exact set of names, so a leftover temporary file, a big.cry or a huge.zip would
    // each fail it.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"small.bin", "small.cry", "big.bin", "taken.zip", "folder.zip"}));
}

}  // namespace
