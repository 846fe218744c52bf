// Whole, chunked and single-chunk sealing and opening held in memory.
#include <gtest/gtest.h>

#include <limits>

#include "crypto/decryption.hpp"
#include "crypto/encryption.hpp"
#include "crypto/random.hpp"
#include "models/brenik_crypto_config.hpp"
#include "models/brenik_doc.hpp"
#include "crypto/chunk_open.hpp"
#include "support/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "utils/base64.hpp"

using namespace brenik;
using namespace brenik::crypto;
using Kind = BrenikError::Kind;

namespace {

// One row of functions per cipher, so that every test below runs the same checks on both. The
// second argument is always the key. The whole and chunked openers take nonce and tags as base64
// text, but open_chunk takes their raw bytes.
struct CipherOps {
    const char* name;
    Result<EncryptionResult> (*seal)(ByteView, ByteView);
    Result<StreamingEncryptionResult> (*seal_chunked)(ByteView, ByteView, std::uint64_t);
    Result<Bytes> (*open)(ByteView, ByteView, std::string_view, std::string_view);
    Result<Bytes> (*open_chunked)(ByteView, ByteView, std::string_view, const std::vector<std::string>&,
                                  std::int32_t);
    Result<Bytes> (*open_chunk)(ByteView, ByteView, ByteView, ByteView);
};

const CipherOps kCiphers[] = {
    {"AES-256-GCM", encrypt_aes_gcm, encrypt_streaming_aes_gcm, decrypt_aes_gcm, decrypt_streaming_aes_gcm,
     decrypt_chunk_aes_gcm},
    {"ChaCha20-Poly1305", encrypt_chacha20poly1305, encrypt_streaming_chacha20poly1305, decrypt_chacha20poly1305,
     decrypt_streaming_chacha20poly1305, decrypt_chunk_chacha20},
};

// For results expected to have failed; the type is left open because the functions return
// different Result types.
Kind kind_of(const auto& result) { return result.error().kind(); }

}  // namespace

// The index overwrites the base's last four bytes in big-endian order; it is not added or XORed.
// Index 258 is 0x00000102, so 090a0b0c becomes 00000102 and the first eight bytes stay.
TEST(ChunkNonceTest, LastFourBytesAreTheIndex) {
    const Bytes base = test::hex("0102030405060708090a0b0c");
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(base, 0)), "010203040506070800000000");
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(base, 1)), "010203040506070800000001");
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(base, 256)), "010203040506070800000100");
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(base, 258)), "010203040506070800000102");
    // A base shorter than four bytes keeps its length and takes the index's leading bytes: 258
    // gives 0000, and 0x01020304 gives 0102.
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(test::hex("aabb"), 258)), "0000");
    EXPECT_EQ(test::to_hex(calculate_chunk_nonce_bytes(test::hex("aabb"), 0x01020304)), "0102");
    EXPECT_TRUE(calculate_chunk_nonce_bytes({}, 258).empty());
}

TEST(SealingTest, WholeRoundTripAndEmptyContent) {
    const Secret key = generate_symmetric_key();
    for (const auto& c : kCiphers) {
        SCOPED_TRACE(c.name);
        for (std::size_t size : {0, 1, 1000}) {
            const Bytes plain = test::pseudo_random_bytes(size, 3);
            auto sealed = c.seal(plain, key);
            ASSERT_TRUE(sealed.ok());
            // The tag is returned separately, so the ciphertext is as long as the plaintext, even
            // when empty.
            EXPECT_EQ(sealed->ciphertext.size(), size);
            // Twelve nonce bytes make 16 base64 characters; sixteen tag bytes make 24, two of them
            // padding.
            EXPECT_EQ(sealed->nonce.size(), 16u);
            EXPECT_EQ(sealed->tag.size(), 24u);
            EXPECT_EQ(sealed->tag.substr(22), "==");
            auto opened = c.open(sealed->ciphertext, key, sealed->nonce, sealed->tag);
            ASSERT_TRUE(opened.ok());
            EXPECT_EQ(*opened, plain);
        }
    }
}

// Opens each chunked result in one call and again chunk by chunk. The two must agree, since both
// rest on the same layout and nonce rule.
TEST(SealingTest, ChunkLayoutAndBothOpeningPathsAgree) {
    const Secret key = generate_symmetric_key();
    const std::uint64_t s = STREAMING_CHUNK_SIZE;
    for (const auto& c : kCiphers) {
        SCOPED_TRACE(c.name);
        struct Layout {
            std::size_t size;
            std::size_t chunks;
        };
        // 2500000 is two full chunks plus 402848 bytes, hence three. An exact multiple gets no
        // empty chunk at the end, and empty content has no chunks or tags at all.
        for (Layout layout : {Layout{2500000, 3}, Layout{2 * 1048576, 2}, Layout{0, 0}, Layout{1, 1}}) {
            const Bytes plain = test::pseudo_random_bytes(layout.size, 5);
            auto sealed = c.seal_chunked(plain, key, s);
            ASSERT_TRUE(sealed.ok());
            EXPECT_EQ(sealed->ciphertext.size(), layout.size);
            EXPECT_EQ(sealed->chunk_tags.size(), layout.chunks);
            EXPECT_EQ(sealed->nonce.size(), 16u);
            auto opened = c.open_chunked(sealed->ciphertext, key, sealed->nonce, sealed->chunk_tags, 1048576);
            ASSERT_TRUE(opened.ok());
            EXPECT_EQ(*opened, plain);

            // Chunk by chunk with the chunk nonce rule gives the same bytes.
            const Bytes base = *base64_decode(sealed->nonce);
            Bytes joined;
            for (std::size_t i = 0; i < layout.chunks; ++i) {
                const std::size_t begin = i * s;
                // Full size for all but the last chunk, which takes what remains.
                const std::size_t len = std::min<std::size_t>(s, layout.size - begin);
                // The nonce index must be the chunk's own position, and the tag the one at that
                // position.
                auto part = c.open_chunk(ByteView(sealed->ciphertext.data() + begin, len), key,
                                         calculate_chunk_nonce_bytes(base, static_cast<std::uint32_t>(i)),
                                         *base64_decode(sealed->chunk_tags[i]));
                ASSERT_TRUE(part.ok());
                joined.insert(joined.end(), part->begin(), part->end());
            }
            EXPECT_EQ(joined, plain);
        }
        // However large the chunk size, content that fits in it is one chunk, never none.
        const Bytes two = test::pseudo_random_bytes(2, 6);
        // Rounding up as (size + chunk - 1) / chunk would wrap here: 2 plus the largest value
        // minus 1 is 0, giving no chunks and no tag.
        auto one = c.seal_chunked(two, key, std::numeric_limits<std::uint64_t>::max());
        ASSERT_TRUE(one.ok());
        ASSERT_EQ(one->chunk_tags.size(), 1u);
        // The chunk size differs from the sealing one, which is harmless for two bytes: both sizes
        // give one chunk.
        auto back = c.open_chunked(one->ciphertext, key, one->nonce, one->chunk_tags, 1048576);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, two);
    }
}

// Several calls are wrong in more than one way, so the error kind shows which check comes first.
// For chunked opening the order is key length, then nonce, then chunk size. Reordering the checks
// changes the errors that callers see.
TEST(SealingTest, CheckOrderAndErrors) {
    const Secret key = generate_symmetric_key();
    const Bytes short_key(31, 1);
    const Secret other_key = generate_symmetric_key();
    // Valid base64 of the wrong length: the text openers report this as Base64Decoding too.
    const std::string nonce11 = base64_encode(Bytes(11, 0));
    for (const auto& c : kCiphers) {
        SCOPED_TRACE(c.name);
        // Two full chunks and ten bytes, so there are three tags.
        const Bytes plain = test::pseudo_random_bytes(2 * 1048576 + 10, 9);
        auto whole = c.seal(ByteView(plain.data(), 100), key);
        auto chunked = c.seal_chunked(plain, key, 1048576);
        ASSERT_TRUE(whole.ok());
        ASSERT_TRUE(chunked.ok());
        // A view into whole, which must stay alive and unchanged while it is used.
        const ByteView whole_ct = whole->ciphertext;
        const auto& tags = chunked->chunk_tags;

        EXPECT_EQ(kind_of(c.seal(plain, short_key)), Kind::KeyDerivation);
        EXPECT_EQ(kind_of(c.seal_chunked(plain, short_key, 1048576)), Kind::KeyDerivation);
        // Key first, even with a bad nonce text.
        EXPECT_EQ(kind_of(c.open(whole_ct, short_key, "!!", whole->tag)), Kind::KeyDerivation);
        EXPECT_EQ(kind_of(c.open(whole_ct, key, nonce11, whole->tag)), Kind::Base64Decoding);
        // "AAAA" decodes cleanly, but to three bytes instead of sixteen.
        EXPECT_EQ(kind_of(c.open(whole_ct, key, whole->nonce, "AAAA")), Kind::Base64Decoding);
        EXPECT_EQ(kind_of(c.open(whole_ct, other_key, whole->nonce, whole->tag)), Kind::InvalidPassword);

        const auto& ct = chunked->ciphertext;
        // Key, nonce and chunk size are all bad; the key is reported.
        EXPECT_EQ(kind_of(c.open_chunked(ct, short_key, "!!", tags, 0)), Kind::KeyDerivation);
        // With a good key, the nonce is reported before the zero chunk size.
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, nonce11, tags, 0)), Kind::Base64Decoding);
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, chunked->nonce, tags, 0)), Kind::InvalidEncryptedFileFormat);
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, chunked->nonce, tags, -1)), Kind::InvalidEncryptedFileFormat);
        const std::vector<std::string> two(tags.begin(), tags.begin() + 2);
        // The data needs three tags, so two are refused as a format error, not opened in part.
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, chunked->nonce, two, 1048576)), Kind::InvalidEncryptedFileFormat);
        // One byte past a full chunk already needs a second tag.
        EXPECT_EQ(kind_of(c.open_chunked(ByteView(ct.data(), 1048577), key, chunked->nonce,
                                         {tags[0]}, 1048576)),
                  Kind::InvalidEncryptedFileFormat);
        // The tags are well formed and their number is right, so only authentication can notice
        // the swap: each tag belongs to its own chunk and nonce.
        auto swapped = tags;
        std::swap(swapped[0], swapped[1]);
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, chunked->nonce, swapped, 1048576)), Kind::InvalidPassword);
        auto bad_last = tags;
        // A broken tag in the last place is a decoding error, not a wrong password.
        bad_last[2] = "not base64";
        EXPECT_EQ(kind_of(c.open_chunked(ct, key, chunked->nonce, bad_last, 1048576)), Kind::Base64Decoding);
        EXPECT_EQ(kind_of(c.open_chunked(ct, other_key, chunked->nonce, tags, 1048576)), Kind::InvalidPassword);
        // Empty data: nothing to authenticate with no tags, a format error with one.
        auto empty = c.open_chunked({}, key, chunked->nonce, {}, 1048576);
        ASSERT_TRUE(empty.ok());
        EXPECT_TRUE(empty->empty());
        EXPECT_EQ(kind_of(c.open_chunked({}, key, chunked->nonce, {tags[0]}, 1048576)),
                  Kind::InvalidEncryptedFileFormat);

        // Single chunk: raw nonce and tag bytes.
        const Bytes nonce = *base64_decode(whole->nonce);
        const Bytes tag = *base64_decode(whole->tag);
        // Both key and nonce are too short, and the key wins here as well.
        EXPECT_EQ(kind_of(c.open_chunk(whole_ct, short_key, Bytes(11, 0), tag)), Kind::KeyDerivation);
        // Error kinds differ from the text openers: a bad nonce length is InvalidNonce, and failed
        // authentication is DecryptContent instead of InvalidPassword.
        EXPECT_EQ(kind_of(c.open_chunk(whole_ct, key, Bytes(11, 0), tag)), Kind::InvalidNonce);
        EXPECT_EQ(kind_of(c.open_chunk(whole_ct, other_key, nonce, tag)), Kind::DecryptContent);
        EXPECT_EQ(kind_of(c.open_chunk(whole_ct, key, nonce, ByteView(tag.data(), 15))), Kind::DecryptContent);
        // Data and tag together are shorter than one full tag, which must still end in an ordinary
        // error.
        EXPECT_EQ(kind_of(c.open_chunk(ByteView(whole_ct.data(), 3), key, nonce, Bytes(5, 0))), Kind::DecryptContent);
        auto single = c.open_chunk(whole_ct, key, nonce, tag);
        ASSERT_TRUE(single.ok());
        // The nonce went in as it was, without a chunk index, so this opens content sealed whole,
        // here the first 100 bytes.
        EXPECT_EQ(*single, Bytes(plain.begin(), plain.begin() + 100));
    }
}
