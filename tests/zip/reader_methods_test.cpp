// Archives made at test time by tools we did not write, one per compression method,
// must extract byte for byte; the methods we cannot read, and encryption, are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "models/brenik_doc.hpp"
#include "zip/archive.hpp"
#include "zip/extract.hpp"
#include "zip/inflater.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "zip_test_support.hpp"

#include <random>

namespace {
using namespace ziptest;
using namespace brenik::test;
namespace fs = std::filesystem;
using brenik::BrenikError;
using brenik::zip::ZipArchive;

// The method of every entry, as our own reader sees it.
std::vector<std::uint16_t> methods_of(const fs::path& archive_path) {
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    auto archive = ZipArchive::open(fd);
    std::vector<std::uint16_t> methods;
    if (archive.ok())
        for (const auto& e : archive->entries()) methods.push_back(e.method);
    ::close(fd);
    return methods;
}

const std::string kPython = "/usr/bin/python3 '" BRENIK_TEST_DATA_DIR "/zip/python_zip.py'";

TEST(ZipReaderMethods, ArchivesFromRealToolsExtractByteIdentical) {
    TempDir dir;
    const std::string payload = mixed_payload(3);
    write_file(dir / "doc.cry", payload);
    ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && zstd -q -19 -c doc.cry > doc.zst"), 0);

    struct Case {
        const char* label;
        std::string command;  // run in the folder holding doc.cry, writes a.zip
        std::uint16_t method;
    };
    const Case cases[] = {
        {"7zz Copy", "7zz a -tzip -mm=Copy a.zip doc.cry", 0},
        {"7zz Deflate", "7zz a -tzip -mm=Deflate a.zip doc.cry", 8},
        {"7zz Deflate64", "7zz a -tzip -mm=Deflate64 a.zip doc.cry", 9},
        {"7zz Deflate64 ultra", "7zz a -tzip -mm=Deflate64 -mx=9 a.zip doc.cry", 9},
        {"7zz BZip2", "7zz a -tzip -mm=BZip2 a.zip doc.cry", 12},
        {"7zz LZMA", "7zz a -tzip -mm=LZMA a.zip doc.cry", 14},
        {"7zz XZ", "7zz a -tzip -mm=XZ a.zip doc.cry", 95},
        {"Info-ZIP zip -6", "zip -q -6 a.zip doc.cry", 8},
        {"Info-ZIP zip -0", "zip -q -0 a.zip doc.cry", 0},
        {"Info-ZIP zip, ZIP64 extra", "zip -q -fz a.zip doc.cry", 8},
        {"Info-ZIP zip from a pipe (data descriptor)", "cat doc.cry | zip -q a.zip - && printf '@ -\\n@=doc.cry\\n' | zipnote -w a.zip", 8},
        {"python bzip2", kPython + " doc.cry a.zip bzip2", 12},
        {"python lzma", kPython + " doc.cry a.zip lzma", 14},
        {"python deflate, data descriptor", kPython + " doc.cry a.zip deflate unseekable", 8},
        {"python lzma, data descriptor", kPython + " doc.cry a.zip lzma unseekable", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dir / "a.zip");
        std::string output;
        ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && " + c.command, &output), 0) << output;
        ASSERT_EQ(methods_of(dir / "a.zip"), std::vector<std::uint16_t>{c.method});
        auto extracted = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_EQ(extracted->filename(), "doc.cry");
        EXPECT_TRUE(read_file(*extracted) == payload);
    }

    // Zstandard (93): no archiver here writes it, so the entry wraps the zstd tool's own output.
    // The ZIP64 case carries sizes and offset in the extra field and ends with ZIP64 records.
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zstd entry, ZIP64 records" : "zstd entry");
        auto entry = ZipBuilder::file("doc.cry", payload, 0);
        entry.method = 93;
        entry.stored = read_file(dir / "doc.zst");
        entry.zip64 = zip64;
        write_file(dir / "z.zip", ZipBuilder().add(entry).build());
        ASSERT_EQ(run_shell("7zz t " + shell_quote(dir / "z.zip")), 0) << "the peer tool must accept the archive too";
        auto extracted = brenik::zip::extract_cry_from_zip(dir / "z.zip", dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_TRUE(read_file(*extracted) == payload);
    }
}

// Real documents, whatever tool and method packed them, stay within what extraction lets a
// .cry entry inflate to: the known-answer documents (each nearly all header, the Base64 and
// field names compressing best) by Info-ZIP, and by every tool and method the largest
// whole-form document (its ciphertext as Base64 in the header) and that of a 2-byte file.
TEST(ZipReaderMethods, RealDocumentsOpenWhateverPackedThem) {
    TempDir dir;
    const fs::path known = fs::path(BRENIK_TEST_DATA_DIR) / "data" / "known_answer";
    for (const auto& file : fs::directory_iterator(known)) {
        const std::string name = file.path().filename().string();
        if (name.rfind("good_", 0) != 0 || file.path().extension() != ".cry") continue;
        SCOPED_TRACE(name);
        fs::copy_file(file.path(), dir / "doc.cry", fs::copy_options::overwrite_existing);
        fs::remove(dir / "a.zip");
        ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && zip -q -9 a.zip doc.cry"), 0);
        auto extracted = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "out");
        ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
        EXPECT_TRUE(read_file(*extracted) == read_file(file.path()));
    }

    // The furthest a header that is read can start: the reader takes a document in positional
    // form padded with JSON whitespace to the largest file it parses whole; so does extraction.
    const std::string array_form = read_file(known / "good_array_form.cry");
    std::string padded;
    while (padded.size() + array_form.size() < brenik::WHOLE_FILE_PARSE_LIMIT) padded += " \t\r\n";
    padded.resize(brenik::WHOLE_FILE_PARSE_LIMIT - array_form.size());
    write_file(dir / "doc.cry", padded + array_form);
    ASSERT_TRUE(brenik::BrenikDoc::from_file((dir / "doc.cry").string()).ok());
    fs::remove(dir / "a.zip");
    ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && zip -q -0 a.zip doc.cry"), 0);
    auto padded_copy = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(padded_copy.ok()) << padded_copy.error().debug_form();
    EXPECT_TRUE(read_file(*padded_copy) == padded + array_form);

    const std::string oracle = "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" BRENIK_TEST_DATA_DIR
                               "/support\"); import cry_oracle as o; "
                               "open(sys.argv[2], \"wb\").write(o.encrypt(bytes(int(sys.argv[1])), b\"pw\", kdf=\"PBKDF2\"))'";
    for (const char* plain_size : {"2", "3145728"}) {
        SCOPED_TRACE(std::string("a document of a file of ") + plain_size + " bytes");
        ASSERT_EQ(run_shell(oracle + " " + plain_size + " " + shell_quote(dir / "doc.cry")), 0);
        const std::string document = read_file(dir / "doc.cry");
        std::vector<std::string> archives = pack_in_every_method(dir.path());
        ASSERT_FALSE(archives.empty());
        for (const char* level : {"-6", "-9"}) {
            const std::string name = std::string("zip") + level + ".zip";
            fs::remove(dir / name);
            ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && zip -q " + level + " " + name + " doc.cry"), 0);
            archives.push_back(name);
        }
        for (const auto& name : archives) {
            SCOPED_TRACE(name);
            auto extracted = brenik::zip::extract_cry_from_zip(dir / name, dir / "out");
            ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
            EXPECT_TRUE(read_file(*extracted) == document);
        }
    }
}

TEST(ZipReaderMethods, FarMatchesInDeflate64) {
    // Repeats 36 000 and 50 000 bytes back need distance codes 30 and 31, which plain Deflate lacks.
    TempDir dir;
    std::mt19937 rng(7);
    std::string near(36000, '\0'), far(50000, '\0');
    for (auto& c : near) c = static_cast<char>(rng());
    for (auto& c : far) c = static_cast<char>(rng());
    const std::string payload = "{" + near + near + far + far + std::string(300000, 'z') + mixed_payload(1);
    write_file(dir / "doc.cry", payload);
    ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && 7zz a -tzip -mm=Deflate64 -mx=9 -mfb=257 a.zip doc.cry"), 0);
    auto extracted = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(extracted.ok()) << extracted.error().debug_form();
    EXPECT_TRUE(read_file(*extracted) == payload);
}

TEST(ZipReaderMethods, EncryptedEntriesAndUnsupportedMethodsAreRefused) {
    TempDir dir;
    write_file(dir / "doc.cry", mixed_payload());
    write_file(dir / "notes.txt", "plain notes");
    const std::pair<const char*, std::string> cases[] = {
        {"PPMd (98)", "7zz a -tzip -mm=PPMd a.zip doc.cry"},
        {"ZipCrypto", "zip -q -P secret a.zip doc.cry"},
        {"AES-256 (99)", "7zz a -tzip -psecret -mem=AES256 a.zip doc.cry"},
        {"plain .cry beside an encrypted unrelated entry",
         "zip -q a.zip doc.cry && zip -q -P secret a.zip notes.txt"},
    };
    for (const auto& [label, command] : cases) {
        SCOPED_TRACE(label);
        fs::remove(dir / "a.zip");
        fs::remove_all(dir / "out");
        ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && " + command), 0);
        auto extracted = brenik::zip::extract_cry_from_zip(dir / "a.zip", dir / "out");
        ASSERT_FALSE(extracted.ok());
        EXPECT_EQ(extracted.error(), BrenikError::Kind::InvalidEncryptedFileFormat);
        // An entry that cannot be opened is not a refusal of the archive's content: the folder stays.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    }
}

// Our inflater, run in plain Deflate mode, must agree with zlib on every level and on damage.
TEST(ZipReaderMethods, OwnInflaterAgreesWithZlib) {
    class StringSource final : public brenik::zip::ByteSource {
    public:
        StringSource(const std::string& s, std::size_t chunk) : s_(s), chunk_(chunk) {}
        brenik::Result<std::span<const std::uint8_t>> next() override {
            const std::size_t n = std::min(chunk_, s_.size() - pos_);
            auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s_.data()) + pos_, n);
            pos_ += n;
            return span;
        }

    private:
        const std::string& s_;
        std::size_t chunk_;
        std::size_t pos_ = 0;
    };
    auto inflate_all = [](const std::string& compressed, std::size_t chunk) -> brenik::Result<std::string> {
        StringSource source(compressed, chunk);
        brenik::zip::Inflater inflater(source, brenik::zip::Inflater::Variant::Deflate);
        std::string out;
        std::uint8_t buffer[1000];
        for (;;) {
            BRENIK_TRY(std::size_t n, inflater.read(buffer));
            if (n == 0) return out;
            out.append(reinterpret_cast<char*>(buffer), n);
        }
    };
    const std::string payload = mixed_payload(2);
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        const std::string compressed = raw_deflate(payload, level);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
            auto out = inflate_all(compressed, chunk);
            ASSERT_TRUE(out.ok()) << out.error().debug_form();
            EXPECT_TRUE(*out == payload);
        }
        auto cut = inflate_all(compressed.substr(0, compressed.size() / 2), 4096);
        EXPECT_FALSE(cut.ok());
    }
    EXPECT_FALSE(inflate_all(std::string("\x07\x00", 2), 16).ok()) << "reserved block type";
}

// No archiver here emits Deflate64's length code 285 (3 + 16 extra bits), so the stream is
// written by hand: one fixed-Huffman block holding 'a' and a copy of 1003 bytes at distance 1.
TEST(ZipReaderMethods, Deflate64LengthCode285) {
    std::string stream;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                stream.push_back(static_cast<char>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    auto put_code = [&](std::uint32_t code, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) put((code >> i) & 1u, 1);
    };
    put(1, 1);                   // final block
    put(1, 2);                   // fixed Huffman codes
    put_code(0x30 + 'a', 8);     // literal 'a'
    put_code(0xC0 + 5, 8);       // length code 285
    put(1000, 16);               // Deflate64: 3 + 1000
    put_code(0, 5);              // distance code 0: distance 1
    put_code(0, 7);              // end of block
    put(0, 7);

    class OneChunk final : public brenik::zip::ByteSource {
    public:
        explicit OneChunk(const std::string& s) : s_(s) {}
        brenik::Result<std::span<const std::uint8_t>> next() override {
            auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s_.data()), done_ ? 0 : s_.size());
            done_ = true;
            return span;
        }

    private:
        const std::string& s_;
        bool done_ = false;
    };
    for (auto [variant, expected] : {std::pair{brenik::zip::Inflater::Variant::Deflate64, std::size_t{1004}},
                                     std::pair{brenik::zip::Inflater::Variant::Deflate, std::size_t{259}}}) {
        OneChunk source(stream);
        brenik::zip::Inflater inflater(source, variant);
        std::vector<std::uint8_t> out(4096);
        std::size_t total = 0;
        for (;;) {
            auto n = inflater.read(std::span<std::uint8_t>(out.data() + total, out.size() - total));
            if (!n.ok() || *n == 0) break;
            total += *n;
        }
        // Plain Deflate reads 285 as 258 with no extra bits, so the rest decodes differently.
        if (variant == brenik::zip::Inflater::Variant::Deflate64) {
            EXPECT_EQ(total, expected);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), total), std::string(1004, 'a'));
        } else {
            EXPECT_NE(total, std::size_t{1004});
        }
    }
}

}  // namespace
