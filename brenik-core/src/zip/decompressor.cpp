/*
 * Maps a ZIP method number to a decoder that pulls compressed chunks from a ByteSource and fills
 * the caller's buffer. The decoders written out here keep the unread part of a chunk between calls
 * and ask for the next one only when it is used up, since the source may reuse its buffer. They
 * work on until they have some output or reach the end, so 0 for a non-empty buffer means the end.
 * The source is held by reference and must outlive the decoder.
 */
#include "zip/decompressor.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zip/inflater.hpp"

namespace brenik::zip {
namespace {

BrenikError damaged(const std::string& what) { return BrenikError::io("invalid " + what + " data"); }
BrenikError truncated(const std::string& what) { return BrenikError::io("unexpected end of " + what + " data"); }

class StoredDecoder final : public Decompressor {
public:
    explicit StoredDecoder(ByteSource& source) : source_(source) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pending_.empty()) {
            BRENIK_TRY(auto chunk, source_.next());
            pending_ = chunk;
            // Stored data has no end mark of its own, so the end of the source is the end of the
            // entry; comparing the length is left to the caller.
            if (pending_.empty()) return std::size_t{0};
        }
        const std::size_t n = std::min(out.size(), pending_.size());
        std::memcpy(out.data(), pending_.data(), n);
        pending_ = pending_.subspan(n);
        return n;
    }

private:
    ByteSource& source_;
    std::span<const std::uint8_t> pending_;
};

class ZlibDecoder final : public Decompressor {
public:
    explicit ZlibDecoder(ByteSource& source) : source_(source) {
        // Negative window bits select raw Deflate, as ZIP entries carry neither the zlib header
        // nor its checksum.
        ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    }
    ~ZlibDecoder() override {
        if (ok_) inflateEnd(&stream_);
    }
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!ok_) return BrenikError::io("cannot start the Deflate decoder");
        if (done_ || out.empty()) return std::size_t{0};
        // zlib counts output in a 32-bit uInt. Without the cap a 4 GiB buffer would turn into a
        // count of 0; with it, a call yields at most 1 GiB and the caller asks again.
        const uInt cap = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
        stream_.next_out = out.data();
        stream_.avail_out = cap;
        // Runs while nothing has been produced. A chunk may hold only block headers, and returning
        // 0 then would look like the end of the data.
        while (stream_.avail_out == cap) {
            if (stream_.avail_in == 0) {
                BRENIK_TRY(auto chunk, source_.next());
                if (chunk.empty()) return truncated("Deflate");
                stream_.next_in = const_cast<Bytef*>(chunk.data());
                stream_.avail_in = static_cast<uInt>(chunk.size());
            }
            int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // The last call may still return bytes; done_ makes the one after it return 0
                // without touching the stream.
                done_ = true;
                break;
            }
            // Z_BUF_ERROR only says that no progress was possible this time, so it is no sign of
            // damage.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return damaged("Deflate");
        }
        return std::size_t{cap - stream_.avail_out};
    }

private:
    ByteSource& source_;
    z_stream stream_{};
    bool ok_ = false;
    bool done_ = false;
};

class Bzip2Decoder final : public Decompressor {
public:
    explicit Bzip2Decoder(ByteSource& source) : source_(source) {
        // The two zeros choose no diagnostic output and the faster decoder that uses more memory.
        ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override {
        if (ok_) BZ2_bzDecompressEnd(&stream_);
    }
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!ok_) return BrenikError::io("cannot start the bzip2 decoder");
        if (done_ || out.empty()) return std::size_t{0};
        const unsigned cap = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
        stream_.next_out = reinterpret_cast<char*>(out.data());
        stream_.avail_out = cap;
        while (stream_.avail_out == cap) {
            if (stream_.avail_in == 0) {
                BRENIK_TRY(auto chunk, source_.next());
                if (chunk.empty()) return truncated("bzip2");
                stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(chunk.data()));
                stream_.avail_in = static_cast<unsigned>(chunk.size());
            }
            int rc = BZ2_bzDecompress(&stream_);
            if (rc == BZ_STREAM_END) {
                done_ = true;
                break;
            }
            // bzip2 reports BZ_OK even when it needs more input, so there is no second harmless
            // code as there is with zlib.
            if (rc != BZ_OK) return damaged("bzip2");
        }
        return cap - stream_.avail_out;
    }

private:
    ByteSource& source_;
    bz_stream stream_{};
    bool ok_ = false;
    bool done_ = false;
};

// Methods 14 (LZMA, behind a small ZIP header) and 95 (XZ) both go through liblzma.
class LzmaDecoder final : public Decompressor {
public:
    LzmaDecoder(ByteSource& source, bool xz, bool end_marker, std::uint64_t size)
        : source_(source), xz_(xz), end_marker_(end_marker), size_(size) {}
    // Needs no flag: lzma_end accepts a stream that is only initialised with LZMA_STREAM_INIT.
    ~LzmaDecoder() override { lzma_end(&stream_); }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Starting waits for the first read because it may consume input and fail, and a
        // constructor has no Result to report that with.
        if (!started_) {
            BRENIK_CHECK(start());
            started_ = true;
        }
        if (done_ || out.empty()) return std::size_t{0};
        stream_.next_out = out.data();
        stream_.avail_out = out.size();
        while (stream_.avail_out == out.size()) {
            if (stream_.avail_in == 0) {
                // The rebuilt LZMA header has to reach liblzma before any entry data. For XZ
                // header_ stays empty and input comes straight from the source.
                if (!header_.empty() && header_pos_ < header_.size()) {
                    stream_.next_in = header_.data() + header_pos_;
                    stream_.avail_in = header_.size() - header_pos_;
                    header_pos_ = header_.size();
                } else {
                    BRENIK_TRY(auto chunk, next_input());
                    if (chunk.empty()) return truncated(xz_ ? "XZ" : "LZMA");
                    stream_.next_in = chunk.data();
                    stream_.avail_in = chunk.size();
                }
            }
            lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
            if (rc == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            // This also covers LZMA_MEMLIMIT_ERROR, so a stream that needs more than
            // kDecoderMemoryLimit is reported as invalid data.
            if (rc != LZMA_OK) return damaged(xz_ ? "XZ" : "LZMA");
        }
        return out.size() - stream_.avail_out;
    }

private:
    Result<std::span<const std::uint8_t>> next_input() {
        // What next_byte left of its chunk comes before anything new from the source; skipping it
        // would lose the start of the compressed data.
        if (!leftover_.empty()) {
            auto chunk = leftover_;
            leftover_ = {};
            return chunk;
        }
        return source_.next();
    }

    Result<std::uint8_t> next_byte() {
        if (leftover_.empty()) {
            BRENIK_TRY(auto chunk, source_.next());
            if (chunk.empty()) return truncated("LZMA");
            leftover_ = chunk;
        }
        std::uint8_t b = leftover_.front();
        leftover_ = leftover_.subspan(1);
        return b;
    }

    Status start() {
        if (xz_) {
            if (lzma_stream_decoder(&stream_, kDecoderMemoryLimit, 0) != LZMA_OK)
                return BrenikError::io("cannot start the XZ decoder");
            return {};
        }
        // ZIP's LZMA header: version (2 bytes), properties size (2), properties (5).
        // liblzma reads the classic .lzma header instead: properties, then the 64-bit size.
        std::uint8_t zip_header[4];
        for (auto& b : zip_header) {
            BRENIK_TRY(b, next_byte());
        }
        // The size is little-endian, so bytes 05 00 give 5, the only length that fits the classic
        // header.
        const unsigned props_size = zip_header[2] | (zip_header[3] << 8);
        if (props_size != 5) return damaged("LZMA");
        // Five bytes of properties and eight of size.
        header_.resize(13);
        for (int i = 0; i < 5; ++i) {
            BRENIK_TRY(header_[i], next_byte());
        }
        // All ones means an unknown size in the .lzma header, so the decoder goes on to the end
        // marker. Otherwise the declared size tells it where to stop.
        const std::uint64_t size = end_marker_ ? ~std::uint64_t{0} : size_;
        // Written lowest byte first: size 0x1234 puts 0x34 in header_[5], 0x12 in header_[6] and
        // zeros after them.
        for (int i = 0; i < 8; ++i) header_[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        if (lzma_alone_decoder(&stream_, kDecoderMemoryLimit) != LZMA_OK)
            return BrenikError::io("cannot start the LZMA decoder");
        return {};
    }

    ByteSource& source_;
    bool xz_;
    bool end_marker_;
    std::uint64_t size_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
    bool done_ = false;
    std::vector<std::uint8_t> header_;
    std::size_t header_pos_ = 0;
    // Points into the source's buffer, so it must be used up before source_.next() is called
    // again.
    std::span<const std::uint8_t> leftover_;
};

class ZstdDecoder final : public Decompressor {
public:
    explicit ZstdDecoder(ByteSource& source) : source_(source), stream_(ZSTD_createDStream()) {
        // Admits windows of up to 2^30 bytes (1 GiB), more than libzstd's streaming decoder
        // accepts by default.
        if (stream_) ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 30);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (!stream_) return BrenikError::io("cannot start the Zstandard decoder");
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        while (output.pos == 0 && output.size > 0) {
            if (input_.pos == input_.size) {
                BRENIK_TRY(auto chunk, source_.next());
                if (chunk.empty()) {
                    // The source may end only between frames. frame_complete_ starts false, so an
                    // entry with no data at all counts as truncated.
                    if (frame_complete_) return std::size_t{0};
                    return truncated("Zstandard");
                }
                input_ = ZSTD_inBuffer{chunk.data(), chunk.size(), 0};
            }
            const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input_);
            if (ZSTD_isError(rc)) return damaged("Zstandard");
            // 0 means a frame is fully decoded and flushed. If more input follows, the next call
            // begins another frame, whose output simply continues the entry.
            frame_complete_ = rc == 0;
        }
        return output.pos;
    }

private:
    ByteSource& source_;
    ZSTD_DStream* stream_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool frame_complete_ = false;
};

// zlib's inflate does not decode Deflate64, so this method goes to the Inflater class.
class OwnInflaterDecoder final : public Decompressor {
public:
    explicit OwnInflaterDecoder(ByteSource& source) : inflater_(source, Inflater::Variant::Deflate64) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override { return inflater_.read(out); }

private:
    Inflater inflater_;
};

}  // namespace

// Must accept the same methods as the switch in make_decompressor: open_entry relies on it, and
// EntryReader uses the decoder without testing for null.
bool is_supported_method(std::uint16_t method) {
    switch (method) {
        case kStored:
        case kDeflate:
        case kDeflate64:
        case kBzip2:
        case kLzma:
        case kZstandard:
        case kXz:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<Decompressor> make_decompressor(std::uint16_t method, std::uint16_t flags,
                                                std::uint64_t uncompressed_size, ByteSource& source) {
    switch (method) {
        case kStored: return std::make_unique<StoredDecoder>(source);
        case kDeflate: return std::make_unique<ZlibDecoder>(source);
        case kDeflate64: return std::make_unique<OwnInflaterDecoder>(source);
        case kBzip2: return std::make_unique<Bzip2Decoder>(source);
        // Flag bit 1 says that the LZMA data ends with a marker, in which case the declared size
        // is not passed on.
        case kLzma: return std::make_unique<LzmaDecoder>(source, false, (flags & 0x0002) != 0, uncompressed_size);
        case kZstandard: return std::make_unique<ZstdDecoder>(source);
        // An XZ stream marks its own end, so the size given here is not used.
        case kXz: return std::make_unique<LzmaDecoder>(source, true, false, uncompressed_size);
        default: return nullptr;
    }
}

}  // namespace brenik::zip
