/*
 * Builds the JSON text of a .cry header, either whole, with the ciphertext inside the content
 * member, or streamed, with one tag per chunk. The writers pack the sealing results into
 * SealedMembers and pass them with the caller's HeaderFields to render, which checks the texts and
 * then appends member after member. It also records where the content goes, so the whole form can
 * be cut there. streamed_header_length runs the same render on placeholders, which keeps its
 * result in step with write_streamed_header.
 */
#include "models/header_writer.hpp"

#include <cstdio>

#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace brenik {
namespace {

// Placeholder tags and the sum in streamed_header_length both rest on this, so real tags of
// another length would make that sum wrong.
constexpr std::uint64_t kTagChars = 24;

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative, pass
        // the test below 0x20 and be escaped as a control.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// A member line's start: indentation and key.
void open_member(std::string& out, int indent, std::string_view key) {
    out.append(static_cast<std::size_t>(indent), ' ');
    append_json_string(out, key);
    out += ": ";
}

struct Rendered {
    std::string text;
    std::size_t content_offset = std::string::npos;  // where the content's characters go
};

// The views and the tags pointer borrow from the caller and must stay valid until render returns.
// When tags is set, dummy_tags is ignored.
struct SealedMembers {
    bool streamed = false;
    std::string_view nonce_b64;
    std::string_view tag_b64;                         // whole form
    const std::vector<std::string>* tags = nullptr;   // streamed form
    std::uint64_t dummy_tags = 0;                     // streamed form, length estimate only
};

// Runs before rendering, since append_json_string copies bytes from 0x80 up unchecked. The content
// is not among these texts, so write_whole_header checks it itself.
bool texts_are_utf8(const HeaderFields& f, const SealedMembers& s) {
    if (!is_valid_utf8(f.cipher_algo) || !is_valid_utf8(f.encryption_mode) || !is_valid_utf8(f.file_name) ||
        !is_valid_utf8(f.version) || !is_valid_utf8(s.nonce_b64) || !is_valid_utf8(s.tag_b64)) {
        return false;
    }
    if (f.pbkdf && !is_valid_utf8(f.pbkdf->algorithm)) return false;
    if (f.salt && !is_valid_utf8(*f.salt)) return false;
    if (f.kewc && ((f.kewc->me && !is_valid_utf8(*f.kewc->me)) || !is_valid_utf8(f.kewc->recipient))) return false;
    if (s.tags) {
        for (const auto& t : *s.tags) {
            if (!is_valid_utf8(t)) return false;
        }
    }
    return true;
}

// Members in bytewise key order; every member but the last ends with ",".
Result<Rendered> render(const HeaderFields& f, const SealedMembers& s) {
    if (!texts_are_utf8(f, s)) return BrenikError::Kind::DataConversion;
    Rendered r;
    std::string& out = r.text;
    out.reserve(512 + (s.tags ? s.tags->size() * 32 : 0));
    out += "{\n";
    bool first = true;
    // Puts the separator before a member rather than after it, so an unset optional member leaves
    // no stray comma.
    auto next = [&](std::string_view key) {
        if (!first) out += ",\n";
        first = false;
        open_member(out, 2, key);
    };
    // The order of the calls from here on is the sort itself: chunkSize precedes cipherAlgo as "h"
    // precedes "i", and kewc precedes keyNonce as "w" precedes "y". A new member must be inserted
    // at its sorted place.
    if (s.streamed) {
        next("chunkSize");
        out += std::to_string(STREAMING_CHUNK_SIZE);
        next("chunkTags");
        const std::uint64_t count = s.tags ? s.tags->size() : s.dummy_tags;
        // An empty list stays on one line, so its length does not follow the per-tag arithmetic of
        // streamed_header_length.
        if (count == 0) {
            out += "[]";
        } else {
            out += "[\n";
            for (std::uint64_t i = 0; i < count; ++i) {
                out += "    ";
                if (s.tags) {
                    append_json_string(out, (*s.tags)[i]);
                } else {
                    out += '"';
                    out.append(kTagChars, 'A');
                    out += '"';
                }
                out += i + 1 < count ? ",\n" : "\n";
            }
            out += "  ]";
        }
    }
    next("cipherAlgo");
    append_json_string(out, f.cipher_algo);
    next("content");
    out += '"';
    r.content_offset = out.size();
    out += '"';
    next("encryptionMode");
    append_json_string(out, f.encryption_mode);
    next("fileName");
    append_json_string(out, f.file_name);
    if (f.kewc) {
        next("kewc");
        out += "{\n";
        open_member(out, 4, "me");
        if (f.kewc->me) {
            append_json_string(out, *f.kewc->me);
        } else {
            // A missing sender key is written as null, unlike memoryCost and parallelism, which
            // are left out when unset.
            out += "null";
        }
        out += ",\n";
        open_member(out, 4, "recipient");
        append_json_string(out, f.kewc->recipient);
        out += "\n  }";
    }
    next("keyNonce");
    append_json_string(out, s.nonce_b64);
    next("keyTag");
    append_json_string(out, s.streamed ? std::string_view() : s.tag_b64);
    if (f.pbkdf) {
        next("pbkdf");
        out += "{\n";
        open_member(out, 4, "algorithm");
        append_json_string(out, f.pbkdf->algorithm);
        if (f.pbkdf->memoryCost) {
            out += ",\n";
            open_member(out, 4, "memoryCost");
            out += std::to_string(*f.pbkdf->memoryCost);
        }
        if (f.pbkdf->parallelism) {
            out += ",\n";
            open_member(out, 4, "parallelism");
            out += std::to_string(*f.pbkdf->parallelism);
        }
        out += ",\n";
        open_member(out, 4, "rounds");
        out += std::to_string(f.pbkdf->rounds);
        out += "\n  }";
    }
    if (f.salt) {
        next("salt");
        append_json_string(out, *f.salt);
    }
    next("streamingMode");
    out += s.streamed ? "true" : "false";
    next("version");
    append_json_string(out, f.version);
    out += "\n}";
    return r;
}

}  // namespace

// The match is case-sensitive: "pbkdf2" takes the second branch and gets the memoryCost and
// parallelism members too.
PbkdfConfig pbkdf_config_for(std::string_view algorithm) {
    if (algorithm == KDF_NAME_PBKDF2) return PbkdfConfig{std::string(KDF_NAME_PBKDF2), 1000000, {}, {}};
    return PbkdfConfig{std::string(algorithm), 32, 12u, 2u};
}

std::string header_file_name(std::string_view input_path) {
    auto name = path_file_name(input_path);
    // The fallback also keeps a file name that is not UTF-8 from failing the whole header with
    // DataConversion in render.
    if (!name || !is_valid_utf8(*name)) return "file";
    return *name;
}

// The content is neither seen nor escaped here, so whoever joins the parts must put in text that
// needs no JSON escapes, as Base64 does.
Result<WholeHeaderParts> write_whole_header_parts(const HeaderFields& fields, std::string_view nonce_b64,
                                                  std::string_view tag_b64) {
    SealedMembers s;
    s.nonce_b64 = nonce_b64;
    s.tag_b64 = tag_b64;
    BRENIK_TRY(Rendered r, render(fields, s));
    return WholeHeaderParts{r.text.substr(0, r.content_offset), r.text.substr(r.content_offset)};
}

Result<std::string> write_whole_header(const HeaderFields& fields, std::string_view nonce_b64,
                                       std::string_view tag_b64, std::string_view content_b64) {
    if (!is_valid_utf8(content_b64)) return BrenikError::Kind::DataConversion;
    BRENIK_TRY(WholeHeaderParts parts, write_whole_header_parts(fields, nonce_b64, tag_b64));
    // prefix ends with the content's opening quote, suffix starts with its closing one.
    std::string out;
    out.reserve(parts.prefix.size() + content_b64.size() + parts.suffix.size());
    out.append(parts.prefix, 0, parts.prefix.size() - 1);
    append_json_string(out, content_b64);
    out.append(parts.suffix, 1);
    return out;
}

Result<std::string> write_streamed_header(const HeaderFields& fields, std::string_view nonce_b64,
                                          const std::vector<std::string>& chunk_tags) {
    SealedMembers s;
    s.streamed = true;
    s.nonce_b64 = nonce_b64;
    s.tags = &chunk_tags;
    BRENIK_TRY(Rendered r, render(fields, s));
    // Readers look for the header's end within HEADER_SCAN_LIMIT bytes only.
    if (r.text.size() > HEADER_SCAN_LIMIT) return BrenikError::Kind::FileSizeTooBig;
    // A member of a local is not moved implicitly, so without std::move the text would be copied.
    return std::move(r.text);
}

// Renders at most one tag and adds the rest by arithmetic: for 3 chunks, the header with one tag
// plus 2 * 32 = 64 bytes. HEADER_SCAN_LIMIT is not applied here, so a length above it is returned
// as a plain value.
Result<std::uint64_t> streamed_header_length(const HeaderFields& fields, std::uint64_t chunk_count) {
    SealedMembers s;
    s.streamed = true;
    s.nonce_b64 = "AAAAAAAAAAAAAAAA";  // every 12-byte nonce is 16 characters
    s.dummy_tags = chunk_count == 0 ? 0 : 1;
    BRENIK_TRY(Rendered r, render(fields, s));
    // Each further tag adds one line: 4 blanks, 26 quoted characters, ",\n".
    const std::uint64_t extra = chunk_count > 1 ? (chunk_count - 1) * (4 + kTagChars + 2 + 2) : 0;
    return r.text.size() + extra;
}

}  // namespace brenik
