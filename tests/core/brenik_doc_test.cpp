// Reading .cry headers: the strict reading rules, the header-end scan and from_file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "models/brenik_doc.hpp"
#include "utils/json_depth.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"

using namespace brenik;
using Kind = BrenikError::Kind;

TEST(BrenikDocReadTest, RulesTable) {
    struct Case {
        const char* json;
        bool accepted;
    };
    // Null is accepted for optional members but not for texts such as fileName or for rounds.
    // chunkSize must be an integer literal in the signed 32-bit range, rounds one in the unsigned
    // 32-bit range. A repeated key is refused even when the key is unknown, although a single
    // unknown key is skipped whatever its value. In array form the length counts: thirteen places
    // for the document, four for pbkdf, one or two for kewc.
    const Case cases[] = {
        {"{}", true},
        {" \n\t{}\r\n", true},
        {"{\"salt\": null, \"pbkdf\": null, \"kewc\": null, \"streamingMode\": null, \"chunkSize\": null, "
         "\"chunkTags\": null}",
         true},
        {"{\"fileName\": null}", false},
        {"{\"version\": 1}", false},
        {"{\"pbkdf\": {\"rounds\": null}}", false},
        {"{\"pbkdf\": {\"memoryCost\": null, \"parallelism\": null}}", true},
        {"{\"chunkSize\": 1048576.0}", false},
        {"{\"chunkSize\": 1e6}", false},
        {"{\"chunkSize\": \"1048576\"}", false},
        {"{\"chunkSize\": -2147483648}", true},
        {"{\"chunkSize\": 2147483647}", true},
        {"{\"chunkSize\": 2147483648}", false},
        {"{\"chunkSize\": -2147483649}", false},
        {"{\"pbkdf\": {\"rounds\": 4294967295}}", true},
        {"{\"pbkdf\": {\"rounds\": 4294967296}}", false},
        {"{\"pbkdf\": {\"rounds\": -1}}", false},
        {"{\"pbkdf\": {\"memoryCost\": 12.5}}", false},
        {"{\"streamingMode\": \"true\"}", false},
        {"{\"streamingMode\": 1}", false},
        {"{\"chunkTags\": [\"a\", 1]}", false},
        {"{\"chunkTags\": [\"a\", null]}", false},
        {"{\"chunkTags\": \"a\"}", false},
        {"{\"pbkdf\": \"ARGON2id\"}", false},
        {"{\"kewc\": true}", false},
        {"{\"kewc\": {\"recipient\": null}}", false},
        {"{\"version\": \"1.0\", \"version\": \"1.0\"}", false},
        {"{\"pbkdf\": {\"rounds\": 1, \"rounds\": 1}}", false},
        {"{\"extra\": 1, \"extra\": 2}", false},
        {"{\"extra\": {\"a\": [1, {\"b\": null}], \"c\": 1.5e300}, \"more\": [[], {}]}", true},
        {"{\"pbkdf\": [\"PBKDF2\", 1000000, null, null]}", true},
        {"{\"pbkdf\": [\"PBKDF2\", 1000000, null]}", false},
        {"{\"pbkdf\": [\"PBKDF2\", 1000000, null, null, null]}", false},
        {"{\"kewc\": [null]}", true},
        {"{\"kewc\": [\"me\", \"you\"]}", true},
        {"{\"kewc\": []}", false},
        {"{\"kewc\": [\"a\", \"b\", \"c\"]}", false},
        {"[\"1.0\", \"f\", \"c\", null, null, \"n\", \"t\", \"x\", \"PASSWORD\", null, null, null, null]", true},
        {"[\"1.0\", \"f\", \"c\", null, null, \"n\", \"t\", \"x\", \"PASSWORD\", null, null, null]", false},
        {"[\"1.0\", \"f\", \"c\", null, null, \"n\", \"t\", \"x\", \"PASSWORD\", null, null, null, null, null]", false},
        {"[null, \"f\", \"c\", null, null, \"n\", \"t\", \"x\", \"PASSWORD\", null, null, null, null]", false},
        {"\"text\"", false},
        {"42", false},
        {"true", false},
        {"null", false},
        {"", false},
        {"{} {}", false},
        {"{\"a\": 1,}", false},
        {"{/* c */}", false},
        {"{\"fileName\": \"a\tb\"}", false},             // raw control character in a string
        {"{\"fileName\": \"\xff\"}", false},             // not UTF-8
        {"{\"fileName\": \"\\ud800\"}", false},          // lone surrogate
        {"\xef\xbb\xbf{}", false},                       // byte-order mark
        {"{\"fileName\": \"caf\xc3\xa9 \\u00e9\"}", true},
    };
    for (const auto& c : cases) {
        auto doc = BrenikDoc::from_json(c.json);
        EXPECT_EQ(doc.ok(), c.accepted) << c.json;
        if (!doc.ok()) {
            // Syntax errors, wrong types, range errors and bad UTF-8 must all come back as the
            // same kind.
            EXPECT_EQ(doc.error().kind(), Kind::JSONDecoding) << c.json;
        }
    }
}

TEST(BrenikDocReadTest, NestingBeyondTheLimitIsRefused) {
    // Builds depth opening brackets followed by as many closing ones, so nested(2) is [[]].
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The surrounding object counts as one level, so kJsonMaxDepth - 1 arrays inside it reach the
    // limit exactly. The value belongs to an unknown key, which shows that skipped values are held
    // to the limit too.
    EXPECT_TRUE(BrenikDoc::from_json("{\"skipped\": " + nested(kJsonMaxDepth - 1) + "}").ok());
    // The first depth is one level too many; the second is far deeper than a reader recursing
    // without a limit could be expected to survive.
    for (std::size_t depth : {kJsonMaxDepth, std::size_t{100000}}) {
        auto doc = BrenikDoc::from_json("{\"skipped\": " + nested(depth) + "}");
        ASSERT_FALSE(doc.ok()) << depth;
        EXPECT_EQ(doc.error().kind(), Kind::JSONDecoding);
    }
    // Here the arrays are the document itself, so the refusal does not depend on the path that
    // skips unknown members.
    EXPECT_FALSE(BrenikDoc::from_json(nested(100000)).ok());
}

TEST(BrenikDocReadTest, ValuesOfEachForm) {
    auto empty = BrenikDoc::from_json("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, BrenikDoc{});

    // An empty object yields a config with default values, while null leaves the member without a
    // value.
    auto kewc = BrenikDoc::from_json("{\"kewc\": {}, \"pbkdf\": {}, \"salt\": null}");
    ASSERT_TRUE(kewc.ok());
    EXPECT_EQ(kewc->kewc, KewcConfig{});
    EXPECT_EQ(kewc->pbkdf, PbkdfConfig{});
    EXPECT_FALSE(kewc->salt.has_value());

    auto escaped = BrenikDoc::from_json("{\"versio\\u006e\": \"2\", \"chunkSize\": -1, \"unknown\": [1]}");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->version, "2");
    EXPECT_EQ(escaped->chunkSize, -1);

    // The array form with nulls in the optional places reads like the seven texts alone.
    auto array = BrenikDoc::from_json(
        "[\"1.0\", \"f\", \"c\", null, null, \"n\", \"t\", \"x\", \"PASSWORD\", null, null, null, null]");
    // Leaves out the six optional members that are null in the array, so equality shows that null
    // and absent read alike.
    auto object = BrenikDoc::from_json(
        "{\"version\": \"1.0\", \"fileName\": \"f\", \"cipherAlgo\": \"c\", \"keyNonce\": \"n\", \"keyTag\": \"t\", "
        "\"content\": \"x\", \"encryptionMode\": \"PASSWORD\"}");
    ASSERT_TRUE(array.ok());
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(*array, *object);

    auto full = BrenikDoc::from_json(
        "{\"chunkSize\": 1048576, \"chunkTags\": [\"t0\", \"t1\"], \"kewc\": [\"m\"], "
        "\"pbkdf\": {\"algorithm\": \"ARGON2id\", \"memoryCost\": 12, \"parallelism\": 2, \"rounds\": 32}, "
        "\"streamingMode\": true}");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->chunkSize, 1048576);
    EXPECT_EQ(full->chunkTags, (std::vector<std::string>{"t0", "t1"}));
    // A one-element array fills the first member and leaves the second at its default, the empty
    // text.
    EXPECT_EQ(full->kewc, (KewcConfig{std::string("m"), ""}));
    // The initializer follows the struct's member order, not the order of the JSON keys: 32 is
    // rounds, 12 is memoryCost and 2 is parallelism.
    EXPECT_EQ(full->pbkdf, (PbkdfConfig{"ARGON2id", 32, 12u, 2u}));
    EXPECT_EQ(full->streamingMode, true);
}

namespace {

// Serves its bytes in reads of at most `first` bytes at first, then in full.
class ShortReadSource final : public HeaderSource {
public:
    ShortReadSource(std::string data, std::size_t first, int short_reads)
        : data_(std::move(data)), first_(first), short_reads_(short_reads) {}
    // Goes back to the first byte but leaves reads_ alone, so the short reads are counted over the
    // life of the source and do not start again.
    Status rewind() override {
        pos_ = 0;
        ++rewinds;
        return {};
    }
    Result<std::size_t> read(void* buffer, std::size_t size) override {
        // At the end of the data this is 0, which tells the reader that nothing is left.
        std::size_t n = std::min(size, data_.size() - pos_);
        // The counter goes up on every call, so exactly the first short_reads_ calls are cut to
        // first_ bytes. With first 100 and short_reads 1, the first call gives at most 100 bytes
        // and the second as many as the buffer and the data allow.
        if (reads_++ < short_reads_) n = std::min(n, first_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    int rewinds = 0;

private:
    std::string data_;
    std::size_t first_;
    int short_reads_;
    int reads_ = 0;
    std::size_t pos_ = 0;
};

// Runs the header scan over data held in memory; with the defaults no read is shortened. An empty
// result means that no header end was found, because a failed scan is also recorded as a test
// failure here.
std::optional<std::uint64_t> scan(const std::string& data, std::size_t first = 8192, int short_reads = 0) {
    ShortReadSource source(data, first, short_reads);
    auto found = BrenikDoc::find_json_end_offset(source);
    EXPECT_TRUE(found.ok());
    // The scan has to start from the beginning itself, whatever position the source was left at,
    // and do so once.
    EXPECT_EQ(source.rewinds, 1);
    return found.ok() ? *found : std::nullopt;
}

}  // namespace

TEST(HeaderScanTest, FindsTheClosingBraceOfTheFirstObject) {
    using Offset = std::optional<std::uint64_t>;
    // The offset is one past the closing brace, which makes it the length of the header including
    // any leading blanks. In the next case two blanks and an object of 15 characters give 17.
    EXPECT_EQ(scan("{}"), Offset(2));
    EXPECT_EQ(scan("  {\"a\": {\"b\": 1}}{\"next\": 1}"), Offset(17));
    EXPECT_EQ(scan("{\"a\": \"}\"}"), Offset(10));          // quoted brace
    EXPECT_EQ(scan("{\"a\": \"\\\"}\"}xx"), Offset(12));    // escaped quote inside a string
    EXPECT_EQ(scan("{\\}}"), Offset(4));                   // backslash before a brace outside strings
    EXPECT_EQ(scan("}{}"), Offset());                      // depth goes below zero first
    EXPECT_EQ(scan(""), Offset());
    EXPECT_EQ(scan("{\"open\": 1"), Offset());
    EXPECT_EQ(scan("no braces at all"), Offset());
    // The chunk data behind a streamed header is never reached.
    std::string streamed = "{\"chunkTags\": [\"x\"]}";
    // These bytes include braces, a quote and a backslash, which would all change the scan's state
    // if it read on. The header is 20 characters long, and the answer must stay there.
    streamed += std::string("\x7b\x7b\x7d\x22\x5c", 5);
    EXPECT_EQ(scan(streamed), Offset(20));
}

TEST(HeaderScanTest, LimitAndShortReads) {
    // One brace, 204798 blanks and one brace make 204800 bytes, the largest header the scan finds.
    // One more blank puts the closing brace at byte 204801, and the result is then empty rather
    // than an error.
    const std::string at_limit = "{" + std::string(204798, ' ') + "}";
    const std::string past_limit = "{" + std::string(204799, ' ') + "}";
    EXPECT_EQ(scan(at_limit), std::optional<std::uint64_t>(204800));
    EXPECT_EQ(scan(past_limit), std::nullopt);

    // A string, an escape and a brace pair spanning reads give the same answer.
    const std::string header = "{\"fileName\": \"a\\\"}b\", \"x\": {\"y\": \"{\"}}" + std::string(20000, 'z');
    // The scan with full reads is the reference for the shortened ones below.
    const auto whole = scan(header);
    ASSERT_TRUE(whole.has_value());
    for (std::size_t first : {1, 2, 3, 7, 100}) {
        // The header ends after 38 characters, so even at one byte per read the 1000 short reads
        // cover it, and its quotes, escape and braces arrive in separate reads.
        EXPECT_EQ(scan(header, first, 1000), whole) << first;
        // Only the first read is short here: the scan must carry its state over into a full read
        // and must not take a short read for the end of the data.
        EXPECT_EQ(scan(header, first, 1), whole) << first;
    }
    // After a first read of 100 bytes the later reads no longer line up with the limit, so the
    // limit has to hold in bytes and not in numbers of reads.
    EXPECT_EQ(scan(at_limit, 100, 1), std::optional<std::uint64_t>(204800));
}

TEST(BrenikDocFileTest, FailureTable) {
    test::TempDir dir;
    auto missing = BrenikDoc::from_file(dir.file("missing.cry"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory (os error 2)");

    auto folder = BrenikDoc::from_file(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind(), Kind::Io);

    struct Case {
        std::string name;
        std::string data;
        Kind kind;  // No: accepted
    };
    const std::string small_doc = "{\"fileName\": \"a.txt\", \"version\": \"1.0\"}";
    // Longer than the 204800 bytes within which the scan finds a header end, so documents built
    // from it are read as a whole file.
    const std::string big_content(300000, 'A');
    const std::string big_doc = "{\"content\": \"" + big_content + "\", \"fileName\": \"big\"}";
    // Where a header end is found, the bytes behind it do not matter, not even invalid UTF-8.
    // Without one the whole file must be a document: trailing whitespace passes, extra text is a
    // JSON error and a byte that is not UTF-8 is an I/O error. The whole-file limit is 4718592
    // bytes; the last case has exactly that size and fails merely because an empty array is no
    // document, while one byte more gives the format error.
    const Case cases[] = {
        {"empty", "", Kind::JSONDecoding},
        {"bom", "\xef\xbb\xbf" + small_doc, Kind::JSONDecoding},
        {"small with extra bytes", small_doc + "\xff\xfe garbage {", Kind::No},
        {"not json but balanced", "BM\x01\x02{x}", Kind::JSONDecoding},
        {"binary without braces", std::string("\x89PNG\r\n\x1a\n\xff\xd8", 10), Kind::Io},
        {"big whole-form document", big_doc, Kind::No},
        {"big document with trailing whitespace", big_doc + " \n\t\r", Kind::No},
        {"big document with extra text", big_doc + " x", Kind::JSONDecoding},
        {"big document with extra bytes", big_doc + "\xff", Kind::Io},
        {"leading closing brace", "}" + small_doc, Kind::JSONDecoding},
        {"too big without a header end", std::string(4718593, 'x'), Kind::InvalidEncryptedFileFormat},
        {"at the whole-file limit", "[" + std::string(4718590, ' ') + "]", Kind::JSONDecoding},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("case.cry");
        test::write_file(path, c.data);
        auto doc = BrenikDoc::from_file(path);
        if (c.kind == Kind::No) {
            EXPECT_TRUE(doc.ok()) << c.name;
        } else {
            ASSERT_FALSE(doc.ok()) << c.name;
            EXPECT_EQ(doc.error().kind(), c.kind) << c.name;
        }
    }
    // The length is passed because the text ends in a zero byte, at which construction from a
    // plain C string would stop.
    test::write_file(dir.file("bin.cry"), std::string("\xff\xfe\x00", 3));
    auto not_utf8 = BrenikDoc::from_file(dir.file("bin.cry"));
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().display(), "I/O error: stream did not contain valid UTF-8");

    test::write_file(dir.file("big.cry"), big_doc);
    auto big = BrenikDoc::from_file(dir.file("big.cry"));
    ASSERT_TRUE(big.ok());
    // Compares the full 300000 characters, so a document cut off at a read boundary would show up.
    EXPECT_EQ(big->content, big_content);
}
