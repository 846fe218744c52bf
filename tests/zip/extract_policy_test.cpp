// Which archives give up their .cry, which are refused, and what is left on disk. The
// program copies the entry into a file without a name (extract_cry_unnamed); the copy into a
// named folder keeps one test of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "models/brenik_doc.hpp"
#include "utils/temp_folder.hpp"
#include "zip/extract.hpp"
#include "support/file_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

namespace {
using namespace ziptest;
using namespace brenik::test;
namespace fs = std::filesystem;
using brenik::BrenikError;
using Kind = BrenikError::Kind;
using Entry = ZipBuilder::Entry;

// Counts whatever lies directly in dir, files as well as folders, so a stray file also breaks an
// expected count. A dir that does not exist counts as 0, which lets a caller check for "nothing
// left" without knowing whether the destination was ever created.
std::size_t folders_in(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Takes the entry by value, so a case can spoil its own copy of a shared entry such as good and
// leave the next cases a sound one. The change is a plain function pointer: a lambda passed here
// must not capture anything.
Entry with(Entry e, void (*change)(Entry&)) {
    change(e);
    return e;
}

// The unnamed copy's bytes, read through its descriptor.
std::string content_of(const brenik::zip::ExtractedEntry& entry) {
    return read_file(brenik::descriptor_path(entry.file.get()));
}

// Runs a table of bad archives through the unnamed extraction and compares the whole error, not
// just that there was one. The kind or text tells how far the archive got: a wrong format is
// refused for what it is or declares, while the io errors arise from reading the entry's data. The
// override is declared after tmp, so it is destroyed before the folder it points to.
TEST(ZipExtractPolicy, RefusalsAndFailuresFollowTheTable) {
    TempDir dir;
    TempDir tmp;
    TempFolderOverride temp_override(tmp.path());
    const std::string cry = "{\"header\": true}\n" + mixed_payload();
    const auto good = ZipBuilder::file("doc.cry", cry);
    // Lies inside the test's own folder, so if the absolute name were ever followed, the file
    // would land where the check below finds it and would go away with the folder.
    const std::string absolute_target = (dir / "abs-evil.cry").string();

    // The error is built either from a bare Kind or from BrenikError::io with a text, so both
    // sorts of failure share one column.
    struct Case {
        const char* label;
        std::string archive;
        BrenikError error;
    };
    // Several cases hang on exact values. 4294967296 is one more than a 32-bit size field can
    // hold, and 4294967295 is that field's ZIP64 marker, so both are written with zip64 set.
    // 0120777 << 16 puts a symbolic link's Unix mode in the upper half of the external attributes.
    // The name with a NUL needs its length of 7 spelled out, or the string would end at "a".
    // Setting the first Deflate byte to 0xFF gives block type 11, which is reserved. JUNK
    // overwrites the first local header's signature but leaves the central directory as it was.
    const Case cases[] = {
        {"empty archive", ZipBuilder().build(), Kind::InvalidEncryptedFileFormat},
        {"no .cry entry", ZipBuilder().add(ZipBuilder::file("notes.txt", "x")).build(),
         Kind::InvalidEncryptedFileFormat},
        {"two .cry entries",
         ZipBuilder().add(ZipBuilder::file("a.cry", cry)).add(ZipBuilder::file("sub/b.CRY", cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"../evil.cry", ZipBuilder().add(ZipBuilder::file("../evil.cry", cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"climbing out through a folder", ZipBuilder().add(ZipBuilder::file("a/../../evil.cry", cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"absolute name", ZipBuilder().add(ZipBuilder::file(absolute_target, cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"NUL byte in the name", ZipBuilder().add(ZipBuilder::file(std::string("a\0b.cry", 7), cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"symbolic link named y.cry",
         ZipBuilder().add(with(ZipBuilder::file("y.cry", "target", 0), [](Entry& e) { e.external = 0120777u << 16; })).build(),
         Kind::InvalidEncryptedFileFormat},
        {"directory named x.cry/", ZipBuilder().add(ZipBuilder::file("x.cry/", "", 0)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"declares 4294967296 bytes, more than an archive without ZIP64 holds",
         ZipBuilder().add(with(good, [](Entry& e) { e.uncompressed = 4294967296; e.zip64 = true; })).build(),
         Kind::FileSizeTooBig},
        // the most the program's own archives hold passes the size gate (also past 1 GiB), but
        // not from some 100 KB of compressed data, which no .cry inflates beyond about 1 MiB
        {"declares exactly 4294967295 bytes",
         ZipBuilder().add(with(good, [](Entry& e) { e.uncompressed = 4294967295; e.zip64 = true; })).build(),
         Kind::InvalidEncryptedFileFormat},
        {"declares 1073741825 bytes",
         ZipBuilder().add(with(good, [](Entry& e) { e.uncompressed = 1073741825; })).build(),
         Kind::InvalidEncryptedFileFormat},
        // a .cry begins with its JSON header, after JSON whitespace at most
        {"a text file named .cry", ZipBuilder().add(ZipBuilder::file("notes.cry", "Dear diary,\n" + cry)).build(),
         Kind::InvalidEncryptedFileFormat},
        {"a byte-order mark before the header",
         ZipBuilder().add(ZipBuilder::file("doc.cry", "\xEF\xBB\xBF" + cry)).build(), Kind::InvalidEncryptedFileFormat},
        {"more whitespace before the header than a read header follows",
         ZipBuilder().add(ZipBuilder::file("doc.cry", std::string(brenik::WHOLE_FILE_PARSE_LIMIT + 1, ' ') + "{}", 0))
             .build(),
         Kind::InvalidEncryptedFileFormat},
        {"bad CRC", ZipBuilder().add(with(good, [](Entry& e) { e.crc ^= 1; })).build(),
         BrenikError::io("Invalid checksum")},
        {"inflation bomb: declares 1000 bytes, inflates to 64 MiB",
         ZipBuilder().add(with(ZipBuilder::file("bomb.cry", std::string(64 << 20, 'A')), [](Entry& e) { e.uncompressed = 1000; })).build(),
         BrenikError::io("entry is larger than its declared size")},
        {"shorter than declared", ZipBuilder().add(with(good, [](Entry& e) { e.uncompressed += 10; })).build(),
         BrenikError::io("entry is shorter than its declared size")},
        {"damaged Deflate data", ZipBuilder().add(with(good, [](Entry& e) { e.stored[0] = '\xFF'; })).build(),
         BrenikError::io("invalid Deflate data")},
        {".cry, then an entry of an unknown method",
         ZipBuilder().add(good).add(with(ZipBuilder::file("n.txt", "x", 0), [](Entry& e) { e.method = 98; })).build(),
         Kind::InvalidEncryptedFileFormat},
        {".cry, then an encrypted entry",
         ZipBuilder().add(good).add(with(ZipBuilder::file("n.txt", "x", 0), [](Entry& e) { e.flags = 1; })).build(),
         Kind::InvalidEncryptedFileFormat},
        {"local header missing",
         ZipBuilder().add(good).build().replace(0, 4, "JUNK"), Kind::InvalidEncryptedFileFormat},
        {"not a ZIP at all", std::string(5000, 'x'), Kind::InvalidEncryptedFileFormat},
        {"bytes cut out of the middle", ZipBuilder().add(good).build().erase(cry.size() / 4, 40),
         Kind::InvalidEncryptedFileFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "a.zip", c.archive);
        auto result = brenik::zip::extract_cry_unnamed(dir / "a.zip");
        // The message reads result->name, which is sound here because gtest evaluates it just when
        // the assertion fails, that is when there is a result.
        ASSERT_FALSE(result.ok()) << result->name;
        EXPECT_EQ(result.error(), c.error) << result.error().debug_form();
        // Checked after each case, because a failure in the middle of the copy, such as a bad
        // checksum, has already had data to write. Nothing with a name may remain in the temporary
        // folder.
        EXPECT_TRUE(tmp.names().empty());
        EXPECT_FALSE(fs::exists(dir / "evil.cry"));
        EXPECT_FALSE(fs::exists(absolute_target));
    }
}

// The accepted counterpart to the table above. The name comes back exactly as stored, with its
// folders, its case and even a "..", and the content must come back byte for byte.
TEST(ZipExtractPolicy, TakesTheOnlyCryEntryWhereverItLies) {
    TempDir dir;
    TempDir tmp;
    TempFolderOverride temp_override(tmp.path());
    const std::string cry = mixed_payload();
    // Swaps the payload's first character for the start of a JSON array, so the entry begins with
    // '[' and shows that an object is not the only header form let through.
    const std::string positional = "[\"1.0\", " + cry.substr(1);
    const std::string after_whitespace = " \t\r\n" + cry;
    struct Case {
        const char* label;
        std::string archive;
        std::string expected_name;
        // Refers to one of the strings declared outside the table, so cases share a payload
        // without copying it. Those strings have to outlive the loop.
        const std::string& content;
    };
    // An entry with no bytes has no header to look at, yet extraction accepts it. A stricter check
    // on the first byte would break this case.
    const std::string empty;
    const Case cases[] = {
        {"inside a folder, beside other files",
         ZipBuilder().add(ZipBuilder::file("notes.txt", "notes")).add(ZipBuilder::file("Docs/", "", 0))
             .add(ZipBuilder::file("Docs/Report.CRY", cry)).add(ZipBuilder::file("Docs/x.cry/", "", 0)).build(),
         "Docs/Report.CRY", cry},
        {"dot-dot that stays inside", ZipBuilder().add(ZipBuilder::file("a/../doc.cry", cry, 0)).build(), "a/../doc.cry",
         cry},
        {"after bytes prepended to the archive", ZipBuilder().prefix("#!/bin/sh\nexit 0\n").add(ZipBuilder::file("doc.cry", cry)).build(),
         "doc.cry", cry},
        {"empty .cry", ZipBuilder().add(ZipBuilder::file("empty.cry", "", 8)).build(), "empty.cry", empty},
        {"header in positional form", ZipBuilder().add(ZipBuilder::file("doc.cry", positional)).build(), "doc.cry",
         positional},
        {"JSON whitespace before the header", ZipBuilder().add(ZipBuilder::file("doc.cry", after_whitespace)).build(),
         "doc.cry", after_whitespace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir / "a.zip", c.archive);
        auto result = brenik::zip::extract_cry_unnamed(dir / "a.zip");
        ASSERT_TRUE(result.ok()) << result.error().debug_form();
        EXPECT_EQ(result->name, c.expected_name);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two whole payloads into the
        // log.
        EXPECT_TRUE(content_of(*result) == c.content);
        EXPECT_TRUE(tmp.names().empty());
    }
}

// An entry of gigabytes that compresses to megabytes cannot be a .cry (its ciphertext does
// not compress): it is refused before anything is written, whatever its method. Under a file
// size limit of 1 MiB, so that a copy that went ahead fails there rather than fill the disk.
TEST(ZipExtractPolicy, EntriesInflatingFarBeyondACryAreRefusedBeforeAnyWrite) {
    TempDir dir;
    TempDir tmp;
    TempFolderOverride temp_override(tmp.path());
    // 4 GB of zeros in 4 MB of Deflate, declared as they are.
    write_file(dir / "zeros.zip", ZipBuilder().add(deflated_zeros("doc.cry", 4294967294u)).build());
    // Makes sure the archive is as lopsided as the test needs: 4294967294 bytes declared against
    // less than 5242880 on disk, a ratio above 800 to 1. The declared size is one below the 32-bit
    // ZIP64 marker, so an ordinary size field holds it.
    ASSERT_LT(fs::file_size(dir / "zeros.zip"), 5u << 20);

    // A header's opening brace, then 8 MiB of zeros, through every other method.
    write_file(dir / "doc.cry", "{" + std::string(8 << 20, '\0'));
    // Is given just the folder, so doc.cry has to be written first. The names it returns are
    // relative to that folder, and zeros.zip is added to them in the same form.
    std::vector<std::string> archives = pack_in_every_method(dir.path());
    ASSERT_FALSE(archives.empty());
    archives.push_back("zeros.zip");
    // Has to come after the archives are made: doc.cry alone is 8388609 bytes, well past the limit
    // of 1048576.
    brenik::test::FileSizeLimit limit(1 << 20);
    for (const auto& name : archives) {
        SCOPED_TRACE(name);
        auto unnamed = brenik::zip::extract_cry_unnamed(dir / name);
        ASSERT_FALSE(unnamed.ok());
        EXPECT_EQ(unnamed.error(), Kind::InvalidEncryptedFileFormat) << unnamed.error().debug_form();
        // The named copy must refuse the same archives with the same error, and here the
        // destination folder can be inspected as well.
        auto named = brenik::zip::extract_cry_from_zip(dir / name, dir / "out");
        ASSERT_FALSE(named.ok());
        EXPECT_EQ(named.error(), Kind::InvalidEncryptedFileFormat) << named.error().debug_form();
        EXPECT_EQ(folders_in(dir / "out"), 0u) << "a refusal takes its folder away";
    }
    EXPECT_TRUE(tmp.names().empty());
}

TEST(ZipExtractPolicy, SymbolicLinkStoredByInfoZipIsNotACryEntry) {
    TempDir dir;
    write_file(dir / "real.txt", "x");
    fs::create_symlink("real.txt", dir / "y.cry");
    // The -y option makes zip store the link itself. Without it zip would follow the link and
    // store y.cry as a regular file holding "x", and the test would no longer be about links.
    ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && zip -q -y a.zip y.cry real.txt"), 0);
    auto result = brenik::zip::extract_cry_unnamed(dir / "a.zip");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), Kind::InvalidEncryptedFileFormat);
}

// Inputs the fuzzer once crashed or hung on: each must end in a clear result.
TEST(ZipExtractPolicy, FuzzFindingsEndCleanly) {
    const fs::path fixtures = fs::path(BRENIK_TEST_DATA_DIR) / "zip" / "fuzz_fixtures";
    if (!fs::exists(fixtures)) GTEST_SKIP() << "no fuzz findings recorded";
    TempDir tmp;
    TempFolderOverride temp_override(tmp.path());
    for (const auto& fixture : fs::directory_iterator(fixtures)) {
        SCOPED_TRACE(fixture.path().filename().string());
        auto result = brenik::zip::extract_cry_unnamed(fixture.path());
        // Either outcome passes, since the fixtures carry no expected result. If extraction
        // succeeds, the descriptor must be open and refer to a regular file; in both cases the
        // temporary folder must stay empty.
        if (result.ok()) {
            struct stat st {};
            EXPECT_EQ(::fstat(result->file.get(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        EXPECT_TRUE(tmp.names().empty());
    }
}

TEST(ZipExtractPolicy, IoFailures) {
    TempDir dir;
    write_file(dir / "file", "x");
    write_file(dir / "a.zip", ZipBuilder().add(ZipBuilder::file("doc.cry", "{content}")).build());
    // The error text carries the system's number, 2 for ENOENT, and is compared in full, so a
    // change in wording fails here too.
    auto missing = brenik::zip::extract_cry_unnamed(dir / "missing.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), BrenikError::io("No such file or directory (os error 2)"));

    // A temporary folder that cannot hold the copy.
    TempFolderOverride temp_override((dir / "file").string());
    // The temporary folder is now a regular file, so creating anything beneath it fails with
    // ENOTDIR, number 20. The archive itself is good, which leaves the folder as the cause.
    auto blocked = brenik::zip::extract_cry_unnamed(dir / "a.zip");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), BrenikError::io("Not a directory (os error 20)"));
}

// The copy into a named folder: a folder of its own for each extraction, taken away again on
// a refusal of the archive's content, left for inspection after any other failure.
TEST(ZipExtractPolicy, NamedCopyTakesAFolderOfItsOwn) {
    TempDir dir;
    write_file(dir / "a.zip", ZipBuilder().add(ZipBuilder::file("doc.cry", "{content}")).build());
    // Neither tmp nor deeper exists yet, so the first call has to create the whole path and the
    // second has to cope with finding it there.
    auto first = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "tmp" / "deeper");
    auto second = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "tmp" / "deeper");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->parent_path(), second->parent_path());
    // The folder name has the form of a random UUID: the 4 opening the third group is the version,
    // and 8, 9, a or b opening the fourth is the variant.
    EXPECT_THAT(first->parent_path().filename().string(),
                testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // Removing the first copy before reading the second shows that they are separate files and not
    // two paths to one.
    fs::remove(*first);
    EXPECT_EQ(read_file(*second), "{content}");

    const auto good = ZipBuilder::file("doc.cry", "{content}");
    const std::pair<const char*, std::string> refused[] = {
        {"two .cry entries", ZipBuilder().add(good).add(ZipBuilder::file("b.cry", "{}")).build()},
        {"../evil.cry", ZipBuilder().add(ZipBuilder::file("../evil.cry", "{}")).build()},
    };
    for (const auto& [label, archive] : refused) {
        SCOPED_TRACE(label);
        // Starts each case without a destination, so the count below can come from this extraction
        // alone.
        fs::remove_all(dir / "dest");
        write_file(dir / "b.zip", archive);
        auto result = brenik::zip::extract_cry_from_zip(dir / "b.zip", dir / "dest");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), Kind::InvalidEncryptedFileFormat);
        EXPECT_EQ(folders_in(dir / "dest"), 0u);
        // Joined to dest itself, "../evil.cry" would land here. Joined to the extraction's own
        // folder it would land in dest, where folders_in counts files too.
        EXPECT_FALSE(fs::exists(dir / "evil.cry"));
    }
    fs::remove_all(dir / "dest");
    write_file(dir / "b.zip", ZipBuilder().add(with(good, [](Entry& e) { e.crc ^= 1; })).build());
    auto bad_crc = brenik::zip::extract_cry_from_zip(dir / "b.zip", dir / "dest");
    ASSERT_FALSE(bad_crc.ok());
    EXPECT_EQ(bad_crc.error(), BrenikError::io("Invalid checksum"));
    // A bad checksum comes to light after the copy has begun and is not a refusal of the content,
    // so the one folder stays. Clearing dest beforehand is what makes the count exactly 1.
    EXPECT_EQ(folders_in(dir / "dest"), 1u);

    // The destination cannot hold folders: nothing is created.
    write_file(dir / "file", "x");
    // The archive argument is the one-byte file as well, which is no ZIP. Getting the folder error
    // rather than a format error shows that the destination is created before the archive's
    // content is judged.
    auto blocked = brenik::zip::extract_cry_from_zip(dir / "file", dir / "file" / "sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), BrenikError::io("Not a directory (os error 20)"));
}

TEST(ZipValidity, FirstFourBytes) {
    TempDir dir;
    write_file(dir / "three", "PK\x03");
    write_file(dir / "good.zip", ZipBuilder().add(ZipBuilder::file("doc.cry", "x")).build());
    write_file(dir / "empty.zip", ZipBuilder().build());
    // Three bytes are too few to compare, and that is reported as a read error rather than as
    // false.
    auto three = brenik::zip::is_valid_zip_file(dir / "three");
    ASSERT_FALSE(three.ok());
    EXPECT_EQ(three.error(), BrenikError::io("failed to fill whole buffer"));
    auto missing = brenik::zip::is_valid_zip_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), BrenikError::io("No such file or directory (os error 2)"));
    EXPECT_TRUE(*brenik::zip::is_valid_zip_file(dir / "good.zip"));
    // An archive without entries is a proper ZIP but starts with the end record, PK 05 06, instead
    // of a local header, PK 03 04, so the answer is false.
    EXPECT_FALSE(*brenik::zip::is_valid_zip_file(dir / "empty.zip"));
}

}  // namespace
