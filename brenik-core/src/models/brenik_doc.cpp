/*
 * Reads a document header from JSON text or from the front of a file into a BrenikDoc. For a file,
 * a brace scan first finds where the leading JSON object ends, and only that prefix is then read
 * and parsed; without such an end the whole file is parsed, up to a size limit. Parsing is strict,
 * and the parsed value is then taken apart field by field, from an object by key or from an array
 * by position. The field readers throw Rejected on a wrong type, which doc_from_value turns into a
 * JSON error.
 */
#include "models/brenik_doc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "utils/fd_io.hpp"
#include "utils/input_file.hpp"
#include "utils/json_depth.hpp"
#include "utils/utf8.hpp"

namespace brenik {
namespace {

using nlohmann::json;

// Read step of the header scan. It affects only the number of reads, because the scan carries its
// state from one buffer to the next.
constexpr std::size_t kScanReadSize = 8192;

// Any breach of the reading rules; the JSON library's own text is dropped.
struct Rejected {};

// Strict parse: no BOM, no comments, no duplicate key in any object.
Result<json> parse_strict(std::string_view text) {
    // The JSON library's own parser skips a byte order mark, so it has to be refused before
    // parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return BrenikError::json();
    }
    json value = parse_json_unique_keys(text);
    if (value.is_discarded()) return BrenikError::json();
    return value;
}

// Texts are moved out of the parsed value: a whole-form content is megabytes long.
std::string as_text(json& v) {
    if (!v.is_string()) throw Rejected{};
    // The move empties the string inside v, so each text can be taken only once.
    return std::move(v.get_ref<std::string&>());
}

std::optional<std::string> as_optional_text(json& v) {
    if (v.is_null()) return std::nullopt;
    return as_text(v);
}

std::int64_t as_integer(const json& v, std::int64_t min, std::int64_t max) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Only max is compared here. That is enough while min is zero or below, as it is for both
        // uses in this code: 0 and the 32-bit minimum.
        if (u > static_cast<std::uint64_t>(max)) throw Rejected{};
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        // Negative numbers arrive here, so -1 for an unsigned field fails against a min of 0.
        if (i < min || i > max) throw Rejected{};
        return i;
    }
    throw Rejected{};  // floats (1.0, 1e6), strings, booleans, null
}

std::uint32_t as_u32(const json& v) {
    return static_cast<std::uint32_t>(as_integer(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint32_t> as_optional_u32(const json& v) {
    if (v.is_null()) return std::nullopt;
    return as_u32(v);
}

PbkdfConfig as_pbkdf(json& v) {
    PbkdfConfig c;
    if (v.is_array()) {
        // The array form is positional and must have all four places, with null for an absent
        // memoryCost or parallelism. The object form below takes its keys in any order, ignores
        // unknown ones and leaves missing ones at their defaults.
        if (v.size() != 4) throw Rejected{};
        c.algorithm = as_text(v[0]);
        c.rounds = as_u32(v[1]);
        c.memoryCost = as_optional_u32(v[2]);
        c.parallelism = as_optional_u32(v[3]);
        return c;
    }
    if (!v.is_object()) throw Rejected{};
    for (auto& [key, value] : v.items()) {
        if (key == "algorithm") c.algorithm = as_text(value);
        else if (key == "rounds") c.rounds = as_u32(value);
        else if (key == "memoryCost") c.memoryCost = as_optional_u32(value);
        else if (key == "parallelism") c.parallelism = as_optional_u32(value);
    }
    return c;
}

KewcConfig as_kewc(json& v) {
    KewcConfig c;
    if (v.is_array()) {
        // Here the array may stop early: one element sets me and leaves recipient at its default,
        // two set both. The first may be null, the second may not.
        if (v.empty() || v.size() > 2) throw Rejected{};
        c.me = as_optional_text(v[0]);
        if (v.size() == 2) c.recipient = as_text(v[1]);
        return c;
    }
    if (!v.is_object()) throw Rejected{};
    for (auto& [key, value] : v.items()) {
        if (key == "me") c.me = as_optional_text(value);
        else if (key == "recipient") c.recipient = as_text(value);
    }
    return c;
}

std::vector<std::string> as_text_list(json& v) {
    if (!v.is_array()) throw Rejected{};
    std::vector<std::string> out;
    out.reserve(v.size());
    // One element that is not text rejects the whole list, so tags are never skipped and keep
    // their positions.
    for (auto& element : v) out.push_back(as_text(element));
    return out;
}

// Field setters by key, shared by the object and array forms.
void set_member(BrenikDoc& doc, std::string_view key, json& v) {
    // An unknown key matches no branch and is ignored. For the optional fields null means unset,
    // while the plain text fields reject it through as_text.
    if (key == "version") doc.version = as_text(v);
    else if (key == "fileName") doc.fileName = as_text(v);
    else if (key == "cipherAlgo") doc.cipherAlgo = as_text(v);
    else if (key == "pbkdf") doc.pbkdf = v.is_null() ? std::nullopt : std::optional(as_pbkdf(v));
    else if (key == "salt") doc.salt = as_optional_text(v);
    else if (key == "keyNonce") doc.keyNonce = as_text(v);
    else if (key == "keyTag") doc.keyTag = as_text(v);
    else if (key == "content") doc.content = as_text(v);
    else if (key == "encryptionMode") doc.encryptionMode = as_text(v);
    else if (key == "kewc") doc.kewc = v.is_null() ? std::nullopt : std::optional(as_kewc(v));
    else if (key == "streamingMode") {
        if (v.is_null()) doc.streamingMode.reset();
        else if (v.is_boolean()) doc.streamingMode = v.get<bool>();
        else throw Rejected{};
    } else if (key == "chunkSize") {
        // Only the 32-bit range is checked at this point, so zero and negative sizes also read.
        if (v.is_null()) doc.chunkSize.reset();
        else doc.chunkSize = static_cast<std::int32_t>(as_integer(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    } else if (key == "chunkTags") {
        doc.chunkTags = v.is_null() ? std::nullopt : std::optional(as_text_list(v));
    }
}

// Position in the array form decides the field: element 4 is the salt, element 7 the content.
// Reordering these names would send values to the wrong fields.
constexpr const char* kDeclaredOrder[13] = {"version",  "fileName",       "cipherAlgo", "pbkdf",         "salt",
                                            "keyNonce", "keyTag",         "content",    "encryptionMode", "kewc",
                                            "streamingMode", "chunkSize", "chunkTags"};

Result<BrenikDoc> doc_from_value(json& v) {
    // Rejected does not derive from std::exception, so it needs a handler of its own. The second
    // one covers what the libraries throw, and both end in the same JSON error.
    try {
        BrenikDoc doc;
        if (v.is_object()) {
            for (auto& [key, value] : v.items()) set_member(doc, key, value);
        } else if (v.is_array()) {
            // Absent optional fields still need their place in the array, filled with null.
            if (v.size() != 13) return BrenikError::json();
            for (std::size_t i = 0; i < 13; ++i) set_member(doc, kDeclaredOrder[i], v[i]);
        } else {
            return BrenikError::json();
        }
        return doc;
    } catch (const Rejected&) {
        return BrenikError::json();
    } catch (const std::exception&) {
        return BrenikError::json();
    }
}

// Lets the scan run on a plain descriptor. It borrows the descriptor and never closes it, and its
// reads move the file offset, so from_file seeks back to 0 before it reads again.
class FdSource final : public HeaderSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    Status rewind() override {
        if (::lseek(fd_, 0, SEEK_SET) < 0) return BrenikError::from_errno(errno);
        return {};
    }
    Result<std::size_t> read(void* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            // A short count is fine, since the scan advances by what it got, and 0 means the end
            // of the file. Only an interrupted call is repeated.
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return BrenikError::from_errno(errno);
        }
    }

private:
    int fd_;
};

Result<std::string> read_exactly(int fd, std::size_t size) {
    std::string out(size, '\0');
    BRENIK_TRY(std::size_t got, read_full(fd, out.data(), size));
    // The scan has already seen this many bytes, so a shortfall means that the file changed in
    // between.
    if (got != size) return BrenikError::io("failed to fill whole buffer");
    return out;
}

Result<std::string> read_to_end(int fd, std::size_t expected) {
    std::string out;
    // The expected size only saves reallocations; the loop reads until the end of the file
    // whatever was announced.
    out.reserve(expected);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return BrenikError::from_errno(errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // The file grew past what the size query allowed: refuse rather than read without bound.
        if (out.size() > WHOLE_FILE_PARSE_LIMIT) return BrenikError::Kind::InvalidEncryptedFileFormat;
    }
    return out;
}

}  // namespace

Result<BrenikDoc> BrenikDoc::from_json(std::string_view text) {
    BRENIK_TRY(json value, parse_strict(text));
    return doc_from_value(value);
}

namespace {
// Parses and releases the text before the records are built, so a large
// whole-form header is held at most twice at any moment.
Result<BrenikDoc> doc_from_owned_text(std::string text) {
    BRENIK_TRY(json value, parse_strict(text));
    // The parsed value owns its own strings, so the text can go. Swapping with an empty temporary
    // gives up the buffer, which clear() need not do.
    std::string().swap(text);
    return doc_from_value(value);
}
}  // namespace

Result<std::optional<std::uint64_t>> BrenikDoc::find_json_end_offset(HeaderSource& source) {
    // The result counts from byte 0, so the scan starts there wherever the source stood before.
    BRENIK_CHECK(source.rewind());
    // These flags live outside the read loop because a string or a backslash pair can straddle two
    // buffers.
    bool in_string = false;
    bool skip_next = false;
    std::int32_t depth = 0;
    bool seen_opening = false;
    std::uint64_t consumed = 0;
    std::vector<unsigned char> buffer(kScanReadSize);
    while (consumed < HEADER_SCAN_LIMIT) {
        // The last read is shortened so that the scan never looks past the limit.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanReadSize,
                                                                                  HEADER_SCAN_LIMIT - consumed));
        BRENIK_TRY(std::size_t n, source.read(buffer.data(), want));
        // Running out of input is not an error: the empty result tells the caller that no object
        // closed.
        if (n == 0) return std::optional<std::uint64_t>();
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = buffer[i];
            // This test comes first so that an escaped quote does not end the string. In {"a\"}"}
            // the quote after the backslash is skipped, the brace after it still counts as text,
            // and the result is 8.
            if (skip_next) {
                skip_next = false;
            } else if (c == '"') {
                in_string = !in_string;
            } else if (c == '\\') {
                skip_next = true;  // outside strings too, as the format's readers always did
            } else if (in_string) {
                // inside a string nothing counts
            } else if (c == '{') {
                ++depth;
                seen_opening = true;
            } else if (c == '}') {
                --depth;
                // The offset is one past the closing brace, which is also the header's length. In
                // {"p":{}} the first closing brace leaves depth at 1, and the second gives 8.
                if (depth == 0 && seen_opening) return std::optional<std::uint64_t>(consumed + i + 1);
            }
        }
        consumed += n;
    }
    return std::optional<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> BrenikDoc::find_json_end_offset(int fd) {
    FdSource source(fd);
    return find_json_end_offset(source);
}

Result<BrenikDoc> BrenikDoc::from_file(const std::string& path) {
    // Regular files only: a FIFO would block the open, a device such as /dev/zero never ends.
    BRENIK_TRY(InputFile file, InputFile::open_regular(path));
    const int fd = file.fd();

    BRENIK_TRY(std::optional<std::uint64_t> end, find_json_end_offset(fd));
    // Whatever follows the header stays unread, so it neither costs memory nor disturbs the strict
    // parse.
    if (end) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return BrenikError::from_errno(errno);
        BRENIK_TRY(std::string header, read_exactly(fd, static_cast<std::size_t>(*end)));
        return doc_from_owned_text(std::move(header));
    }
    // No object closed within the scan limit. An array-form document without any braces gets here,
    // for example, and is parsed as a whole file.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return BrenikError::from_errno(errno);
    if (static_cast<std::uint64_t>(st.st_size) > WHOLE_FILE_PARSE_LIMIT) {
        return BrenikError::Kind::InvalidEncryptedFileFormat;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) return BrenikError::from_errno(errno);
    BRENIK_TRY(std::string text, read_to_end(fd, static_cast<std::size_t>(st.st_size)));
    // Checking before the parse makes bad bytes an I/O error here instead of a JSON error.
    if (!is_valid_utf8(text)) return BrenikError::io("stream did not contain valid UTF-8");
    return doc_from_owned_text(std::move(text));
}

}  // namespace brenik
