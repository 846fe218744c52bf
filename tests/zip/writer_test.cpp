// The one-entry archive we write: accepted by Info-ZIP's own checks, with the
// promised method, mode and bare headers, and readable by our reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "crypto/document_stream.hpp"
#include "crypto/random.hpp"
#include "models/header_writer.hpp"
#include "utils/base64.hpp"
#include "zip/archive.hpp"
#include "zip/extract.hpp"
#include "zip/writer.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

namespace {
using namespace ziptest;
using namespace brenik::test;
namespace fs = std::filesystem;
using brenik::BrenikError;

// Each case goes through one cycle: write the .cry, pack it, let unzip check the data and zipinfo
// print the headers, then extract with our own reader and compare bytes. A failed ASSERT ends the
// whole test, so later cases do not run; the trace label tells which case stopped it.
TEST(ZipWriter, ArchivesPassUnzipAndZipinfoAndReadBack) {
    TempDir dir;
    const std::size_t block = 128 * 1024;
    struct Case {
        const char* label;
        std::string content;
        unsigned threads;
    };
    // Apart from the empty one, the contents open with a brace, as extraction expects of a .cry.
    // The last is 1 + (3 * 131072 - 1) = 393216 bytes, exactly three blocks, so a writer that
    // emits a faulty or missing final block at a boundary shows up here.
    const Case cases[] = {
        {"empty", "", 4},
        {"small", "{\"a\": 1}\n", 4},
        {"many blocks, four threads", mixed_payload(6), 4},
        {"many blocks, one thread", mixed_payload(6), 1},
        {"exact multiple of the block size", "{" + std::string(3 * block - 1, 'q'), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "vantorel_report.cry", c.content);
        const fs::path zip = dir / "vantorel_report.zip";
        ASSERT_TRUE(brenik::zip::create_zip_archive(dir / "vantorel_report.cry", zip, c.threads).ok());

        std::string output;
        EXPECT_EQ(run_shell("unzip -t " + shell_quote(zip), &output), 0) << output;
        EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
        ASSERT_EQ(run_shell("TZ=UTC0 zipinfo -v " + shell_quote(zip), &output), 0) << output;
        EXPECT_NE(output.find("central directory contains 1 entry"), std::string::npos) << output;
        // These searches match zipinfo's column padding too, so the runs of spaces inside the
        // strings must stay exactly as the tool prints them.
        EXPECT_NE(output.find("compression method:                             deflated"), std::string::npos);
        EXPECT_NE(output.find("file system or operating system of origin:      Unix"), std::string::npos);
        EXPECT_NE(output.find("Unix file attributes (100644 octal):            -rw-r--r--"), std::string::npos);
        EXPECT_NE(output.find("length of extra field:                          0 bytes"), std::string::npos);
        EXPECT_NE(output.find("There is no zipfile comment."), std::string::npos);
        // "no" means that the flag for a trailing data descriptor is clear, so the CRC and sizes
        // must stand in the local header itself.
        EXPECT_NE(output.find("extended local header:                          no"), std::string::npos);
        // DOS time in UTC, which zipinfo shows as is.
        char today[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(today, sizeof today, "%Y %b %d", &tm);
        // Only the date is compared, since the time of day would differ between packing and this
        // check.
        EXPECT_NE(output.find(std::string("(DOS date/time):          ") + today), std::string::npos) << output;

        auto extracted = brenik::zip::extract_cry_from_zip(zip, dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_EQ(extracted->filename(), "vantorel_report.cry");
        // EXPECT_TRUE around the comparison keeps a mismatch from printing whole binary payloads,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(read_file(*extracted) == c.content);
    }
}

// Real documents: a streamed one (ciphertext, which goes out stored), a small
// whole-form one (Base64 text, which must still shrink) and that of an empty
// file. Info-ZIP, 7-Zip, Python's zipfile and our reader all get them back.
TEST(ZipWriter, SealedDocumentsReadBackByteForByteEverywhere) {
    using namespace brenik;
    TempDir dir;
    const Secret key = crypto::generate_symmetric_key();
    std::string text;
    // The number cycles through 0 to 96, so the text is highly repetitive before sealing; any
    // shrinking measured later must come from the Base64 form of the ciphertext instead.
    for (int i = 0; text.size() < 200000; ++i) text += "paragraph " + std::to_string(i % 97) + " of a plain report\n";
    std::string random(5 * 1048576 + 3, '\0');
    // The fixed seed gives the same plaintext on every run, while the key and salt are fresh, so
    // the sealed bytes still differ from run to run.
    std::mt19937 rng(7);
    for (auto& c : random) c = static_cast<char>(rng());
    // The plaintext is held by reference to avoid copying 5 MiB; the strings declared around it
    // live until the test ends.
    struct Case {
        const char* label;
        const std::string& plain;
        bool shrinks;
    };
    const std::string empty;
    const Case cases[] = {{"random data", random, false}, {"whole-form text", text, true}, {"empty file", empty, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "plain.bin", c.plain);
        auto input = InputFile::open((dir / "plain.bin").string());
        ASSERT_TRUE(input.ok());
        HeaderFields fields;
        fields.cipher_algo = std::string(crypto::cipher_name(crypto::Cipher::AesGcm));
        fields.encryption_mode = std::string(MODE_PASSWORD);
        fields.file_name = "plain.bin";
        fields.pbkdf = pbkdf_config_for(KDF_NAME_ARGON2ID);
        fields.salt = base64_encode(crypto::generate_salt());
        const fs::path cry = dir / "doc.cry";
        const crypto::SealOutcome sealed = crypto::seal_document(*input, key, crypto::Cipher::AesGcm, fields, cry.string());
        ASSERT_TRUE(sealed.ok());
        const fs::path zip = dir / "doc.zip";
        ASSERT_TRUE(brenik::zip::create_zip_archive(cry, zip, 0, AtomicOutputFile::Replace::Overwrite,
                                                    sealed.header_size).ok());
        const std::string document = read_file(cry);
        if (c.shrinks) {
            // Base64 carries 6 bits in each 8-bit character, so entropy coding can approach three
            // quarters of the size: 1000 characters to about 750, under the limit of 800 set here.
            EXPECT_LT(fs::file_size(zip), document.size() * 4 / 5);
        }
        if (sealed.streamed) {  // the header is compressed even where chunk data shares its first stretch
            // The same document is packed again without its header size. The archive made with
            // that size must be strictly smaller, which proves that the argument has an effect.
            ASSERT_TRUE(brenik::zip::create_zip_archive(cry, dir / "unknown.zip").ok());
            EXPECT_LT(fs::file_size(zip), fs::file_size(dir / "unknown.zip"));
        }
        // Bounds the growth for data that cannot be compressed. For the name doc.cry the bare ZIP
        // records take 30 + 7, 46 + 7 and 22 bytes, 112 in all, which fits in the fixed 200; the
        // thousandth allows for block overhead.
        EXPECT_LT(fs::file_size(zip), document.size() + 200 + document.size() / 1000);

        std::string output;
        EXPECT_EQ(run_shell("unzip -t " + shell_quote(zip), &output), 0) << output;
        // With -p, unzip writes only the entry's data to standard output, so the captured text can
        // be compared with the document byte for byte.
        ASSERT_EQ(run_shell("unzip -p " + shell_quote(zip), &output), 0);
        EXPECT_TRUE(output == document);
        EXPECT_EQ(run_shell("7zz t " + shell_quote(zip), &output), 0) << output;
        ASSERT_EQ(run_shell("7zz x -so " + shell_quote(zip), &output), 0);
        EXPECT_TRUE(output == document);
        // testzip returns None when the CRC of every entry matches. The data goes through
        // sys.stdout.buffer because the text layer would try to encode it.
        ASSERT_EQ(run_shell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                      "assert z.testzip() is None; sys.stdout.buffer.write(z.read(\"doc.cry\"))' " + shell_quote(zip),
                      &output),
                  0);
        EXPECT_TRUE(output == document);
        auto extracted = brenik::zip::extract_cry_from_zip(zip, dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_TRUE(read_file(*extracted) == document);
        // Every round extracts the same name, doc.cry, so the folder is cleared to keep one
        // round's result from meeting the next.
        fs::remove_all(dir / "out");
    }
}

// The steps share one folder and build on each other: old.zip must survive two failures untouched
// before a success replaces it. Errors are compared whole, so their wording is part of what is
// fixed here.
TEST(ZipWriter, ReplacesOnlyWhenCompleteAndReportsFailures) {
    TempDir dir;
    write_file(dir / "doc.cry", "{new content}");
    // Plain text, not a ZIP, so the later extraction from old.zip can succeed only if the file was
    // really replaced.
    write_file(dir / "old.zip", "previous archive");
    // Stands for doc.cry and old.zip, and must follow any change to the files written above.
    // Counting directory entries catches a leftover temporary file whatever its name.
    const std::size_t files_before = 2;

    // A missing .cry leaves the existing archive as it was, and no temporary file behind.
    auto missing = brenik::zip::create_zip_archive(dir / "missing.cry", dir / "old.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), BrenikError::io("No such file or directory (os error 2)"));
    EXPECT_EQ(read_file(dir / "old.zip"), "previous archive");
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())),
              files_before);

    // Asked not to replace, it leaves the existing archive alone.
    auto kept = brenik::zip::create_zip_archive(dir / "doc.cry", dir / "old.zip", 1,
                                                brenik::AtomicOutputFile::Replace::NoClobber);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), BrenikError::io("File exists (os error 17)"));
    EXPECT_EQ(read_file(dir / "old.zip"), "previous archive");

    // Success replaces it.
    ASSERT_TRUE(brenik::zip::create_zip_archive(dir / "doc.cry", dir / "old.zip").ok());
    EXPECT_EQ(read_file(*brenik::zip::extract_cry_from_zip(dir / "old.zip", dir / "out")), "{new content}");

    // A directory at the target path cannot be replaced by a file, even in the default mode that
    // replaces files.
    fs::create_directory(dir / "folder.zip");
    auto folder = brenik::zip::create_zip_archive(dir / "doc.cry", dir / "folder.zip");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), BrenikError::io("Is a directory (os error 21)"));

    // The byte 0xFF never occurs in valid UTF-8, yet Linux accepts it in a file name, so the input
    // exists and the refusal is about its name alone.
    write_file(dir / std::string("bad\xff.cry"), "x");
    auto bad_name = brenik::zip::create_zip_archive(dir / std::string("bad\xff.cry"), dir / "bad.zip");
    ASSERT_FALSE(bad_name.ok());
    EXPECT_EQ(bad_name.error(), BrenikError::io("Invalid .cry filename"));
    EXPECT_FALSE(fs::exists(dir / "bad.zip"));
}

TEST(ZipWriter, RefusesMoreThanFourGiB) {
    TempDir dir;
    {
        // Sparse: costs no disk, only the time to compress zeros.
        int fd = ::open((dir / "huge.cry").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // 4294967296 is 2^32, one more than a 32-bit ZIP size field can hold, so exactly 4 GiB is
        // already refused.
        ASSERT_EQ(::ftruncate(fd, 4294967296LL), 0);
        ::close(fd);
    }
    auto result = brenik::zip::create_zip_archive(dir / "huge.cry", dir / "huge.zip");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), BrenikError::io("Large file option has not been set"));
    // A refused input must leave nothing under the target name, not even a partial archive.
    EXPECT_FALSE(fs::exists(dir / "huge.zip"));
}

}  // namespace
