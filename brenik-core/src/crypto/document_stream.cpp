// The streamed forms read, seal or open, and write their chunks through a
// ChunkPipeline: its reader, cipher workers and writer (the core's only
// threads) overlap the file copies with the cipher, spread over a few cores.
#include "crypto/document_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "crypto/chunk_pipeline.hpp"
#include "crypto/random.hpp"
#include "models/brenik_crypto_config.hpp"
#include "utils/base64.hpp"
#include "utils/fd_io.hpp"

namespace brenik::crypto {
namespace {

// Reads and writes move at most this much at a time; with the pipeline's few
// buffers this is what bounds memory in the streamed form.
constexpr std::size_t kPieceSize = STREAMING_CHUNK_SIZE;
// Base64 is produced in pieces that are a multiple of 3 bytes, so they join up.
constexpr std::size_t kBase64Piece = 3 * 256 * 1024;

// Stands for both directions of change: a read that comes up short of the size taken at the start,
// and a byte found beyond that size.
BrenikError input_changed() { return BrenikError::io("the input file changed while it was read"); }

// Text that decodes to the wrong number of bytes gets the same error as text that is not Base64.
// The length has to be settled here because finish_open is later given a bare pointer to the tag
// and has no size to check.
Result<Bytes> decode_exact(std::string_view text, std::size_t size) {
    BRENIK_TRY(Bytes bytes, base64_decode(text));
    if (bytes.size() != size) return BrenikError::Kind::Base64Decoding;
    return bytes;
}

// ---- sealing ---------------------------------------------------------------

struct SealContext {
    InputFile& input;
    ByteView key;
    AeadContext& aead;
    const HeaderFields& fields;
    const std::string& output_path;
    AtomicOutputFile::Placement replace;
    StreamTuning tuning;
    const Bytes* base_nonce;  // tests only; otherwise a fresh one
    DocumentSink* sink;       // the streamed form's output; null: a file at output_path
    SealOutcome outcome;

    // A nonce may serve only one sealing under a key, so a fresh one is drawn on each call.
    // seal_whole uses it directly, while seal_streamed calls this once and derives the chunk
    // nonces from the result.
    Bytes new_nonce() const {
        if (base_nonce) return *base_nonce;
        return aead.cipher() == Cipher::AesGcm ? generate_nonce_aes() : generate_nonce_chacha();
    }

    // Moves the outcome out of the context, so callers return at once and do not touch outcome
    // again. Sizes and the streamed flag set before the failure travel with it.
    SealOutcome fail(SealStep step, BrenikError error) {
        outcome.failure = SealFailure{step, std::move(error)};
        return std::move(outcome);
    }
};

// Seals the plaintext in memory and then writes header text, Base64 content and closing text as
// one document. Sealing has to finish first because the tag goes into the text around the content.
// The caller's buffer is overwritten and holds ciphertext afterwards.
SealOutcome seal_whole(SealContext& c, Bytes& plaintext) {
    c.outcome.streamed = false;
    c.outcome.plaintext_size = plaintext.size();
    const Bytes nonce = c.new_nonce();
    std::uint8_t tag[TAG_SIZE];
    Status sealed = c.aead.begin_seal(nonce);
    // Source and destination are the same buffer, so no second copy of the content is needed; the
    // ciphertext is as long as the plaintext because the tag is kept apart.
    if (sealed.ok()) sealed = c.aead.update(plaintext.data(), plaintext.data(), plaintext.size());
    if (sealed.ok()) sealed = c.aead.finish_seal(tag);
    if (!sealed.ok()) return c.fail(SealStep::Seal, BrenikError::Kind::EncryptionFailed);

    auto parts = write_whole_header_parts(c.fields, base64_encode(nonce), base64_encode(ByteView(tag, TAG_SIZE)));
    if (!parts.ok()) return c.fail(SealStep::Header, parts.error());
    auto out = AtomicOutputFile::create(c.output_path, c.replace.accept);
    if (!out.ok()) return c.fail(SealStep::CreateOutput, out.error());

    // The content belongs between prefix and suffix, so these three writes must keep their order;
    // the descriptor's own position joins them.
    Status written = write_all(out->fd(), parts->prefix.data(), parts->prefix.size());
    std::string piece;
    // A full piece of 786432 bytes becomes exactly 1048576 Base64 characters with no padding, so
    // padding can appear only after the last piece. An empty plaintext skips the loop, and the
    // suffix follows the prefix directly.
    for (std::size_t pos = 0; written.ok() && pos < plaintext.size(); pos += kBase64Piece) {
        const std::size_t len = std::min(kBase64Piece, plaintext.size() - pos);
        piece.clear();
        base64_encode_append(ByteView(plaintext.data() + pos, len), piece);
        written = write_all(out->fd(), piece.data(), piece.size());
    }
    if (written.ok()) written = write_all(out->fd(), parts->suffix.data(), parts->suffix.size());
    if (!written.ok()) return c.fail(SealStep::WriteHeader, written.error());
    // Worked out from the lengths, not counted while writing. The content sits inside the header's
    // text in this form, which is why header and document size are the same number.
    const std::uint64_t size = parts->prefix.size() + base64_encoded_length(plaintext.size()) + parts->suffix.size();
    if (Status committed = out->commit(c.replace); !committed.ok()) return c.fail(SealStep::Commit, committed.error());
    c.outcome.header_size = size;
    c.outcome.document_size = size;
    return std::move(c.outcome);
}

// Plaintext of the streamed form comes from the file by offset, or from memory
// for inputs that are not regular files (pipes, devices).
struct ChunkSource {
    // One of file and memory is set, and memory wins when it is present. Neither is owned here, so
    // the input or buffer must outlive the pipeline run that reads through it.
    InputFile* file = nullptr;
    const Bytes* memory = nullptr;
    std::uint64_t size = 0;

    // The caller must keep offset + len within size, as the memory copy relies on it. From a file,
    // fewer bytes than asked for means the file became shorter after its size was taken.
    Status read(std::uint8_t* buffer, std::size_t len, std::uint64_t offset) const {
        if (memory) {
            std::memcpy(buffer, memory->data() + offset, len);
            return {};
        }
        BRENIK_TRY(std::size_t got, file->read_full_at(buffer, len, offset));
        if (got != len) return input_changed();
        return {};
    }
    // A regular file must end exactly where its size said it would.
    Status check_end() const {
        // A buffer already read into memory cannot change size, so there is nothing to probe.
        if (memory) return {};
        std::uint8_t extra;
        // Asks for one byte at the offset just past the expected end; getting none proves that the
        // file did not grow. Shrinking is caught earlier by read, so the two checks together cover
        // both cases.
        BRENIK_TRY(std::size_t got, file->read_full_at(&extra, 1, size));
        if (got != 0) return input_changed();
        return {};
    }
};

// The streamed form written as it is to a file: the chunks go straight to the
// descriptor after the reserved header, which is written over the reserved
// bytes once the tags are known.
class FileSink final : public DocumentSink {
public:
    FileSink(const std::string& path, AtomicOutputFile::Placement replace) : path_(path), replace_(replace) {}

    // Leaves the descriptor positioned just past the reserved header, so plain sequential writes
    // put the chunks in place. With a 500-byte header, the first chunk byte lands at offset 500.
    // The chunk count is not needed for a plain file.
    Status open(std::uint64_t header_size, std::uint64_t content_size, std::uint64_t) override {
        BRENIK_TRY(AtomicOutputFile out, AtomicOutputFile::create(path_, replace_.accept));
        if (::lseek(out.fd(), static_cast<off_t>(header_size), SEEK_SET) < 0) return BrenikError::from_errno(errno);
        reserve_space(out.fd(), header_size + content_size);
        out_.emplace(std::move(out));
        header_size_ = header_size;
        return {};
    }
    Status write_piece(const std::uint8_t* data, std::size_t size) override { return write_all(out_->fd(), data, size); }
    // Written by position at offset 0, independent of where the chunk writes left the descriptor.
    // The text must be exactly as long as the header_size given to open, which seal_streamed
    // checks before calling this.
    Status write_header(std::string_view header) override { return pwrite_all(out_->fd(), header.data(), header.size(), 0); }
    Status commit() override { return out_->commit(replace_); }
    std::uint64_t content_position() const override { return header_size_; }

private:
    // Only a reference, so the path string must outlive the sink; seal_streamed takes it from its
    // context, which lasts longer.
    const std::string& path_;
    AtomicOutputFile::Placement replace_;
    // Empty until open succeeds. The write and commit methods dereference it without a check, so
    // open has to come first.
    std::optional<AtomicOutputFile> out_;
    std::uint64_t header_size_ = 0;
};

using PieceFailure = ChunkPipeline::Failure;

// The pipeline carries the step as a plain int because sealing and opening have different enums.
// Whoever called run casts it back to the enum used here, after ruling out the pipeline's own
// kWriteStep.
PieceFailure piece_failure(SealStep step, BrenikError error) { return {static_cast<int>(step), std::move(error)}; }
PieceFailure piece_failure(OpenStep step, BrenikError error) { return {static_cast<int>(step), std::move(error)}; }

// One cipher context per worker: a context holds the state of one message.
Result<std::vector<AeadContext>> worker_contexts(Cipher cipher, ByteView key, std::size_t workers) {
    std::vector<AeadContext> contexts;
    contexts.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        BRENIK_TRY(AeadContext context, AeadContext::create(cipher, key));
        contexts.push_back(std::move(context));
    }
    return contexts;
}

// Fixes the header length, opens the sink past that space, runs the chunks through the pipeline,
// and only then writes the header and commits. The order matters: the header needs every tag, and
// the commit must come after the input has proved unchanged.
SealOutcome seal_streamed(SealContext& c, const ChunkSource& source) {
    c.outcome.streamed = true;
    c.outcome.plaintext_size = source.size;
    // Rounds up so that a partial last chunk counts. With 1 MiB chunks, 2.5 MiB of plaintext gives
    // 3 chunks, the last holding 0.5 MiB.
    const std::uint64_t chunks = (source.size + STREAMING_CHUNK_SIZE - 1) / STREAMING_CHUNK_SIZE;
    c.outcome.chunk_count = chunks;

    // Readers find the header by scanning at most HEADER_SCAN_LIMIT bytes; a
    // longer header would make a document nobody can open, so refuse it now.
    auto header_length = streamed_header_length(c.fields, chunks);
    if (!header_length.ok()) return c.fail(SealStep::Header, header_length.error());
    if (*header_length > HEADER_SCAN_LIMIT) return c.fail(SealStep::Header, BrenikError::Kind::FileSizeTooBig);

    FileSink file_sink(c.output_path, c.replace);
    // The local file sink is built in either case, but it creates no file until its open is
    // called, so it leaves no trace when the caller supplies a sink.
    DocumentSink& sink = c.sink ? *c.sink : file_sink;
    if (Status opened = sink.open(*header_length, source.size, chunks); !opened.ok()) {
        return c.fail(SealStep::CreateOutput, opened.error());
    }

    const Bytes base = c.new_nonce();
    // Sized in full before the workers start, so each one stores into its own element without a
    // lock or a reallocation. Indexing by chunk also keeps the tags in document order when chunks
    // finish out of order.
    std::vector<std::string> tags(chunks);
    // Unguarded and advanced by the reader callback alone, which relies on reads being made one at
    // a time and in chunk order.
    std::uint64_t read_offset = 0;
    ChunkPipeline pipeline(
        chunks, static_cast<std::size_t>(std::min<std::uint64_t>(STREAMING_CHUNK_SIZE, source.size)), 0,
        sink.content_position(), c.tuning.cipher_workers,
        [&source, &read_offset](std::uint8_t* buffer) -> Result<std::size_t> {
            const std::size_t len =
                static_cast<std::size_t>(std::min(STREAMING_CHUNK_SIZE, source.size - read_offset));
            BRENIK_CHECK(source.read(buffer, len, read_offset));
            read_offset += len;
            return len;
        },
        [&sink](const std::uint8_t* data, std::size_t size) { return sink.write_piece(data, size); });
    // The count comes from the pipeline and not from the tuning, where 0 means that the number is
    // chosen for the machine.
    auto contexts = worker_contexts(c.aead.cipher(), c.key, pipeline.workers());
    if (!contexts.ok()) return c.fail(SealStep::Seal, contexts.error());
    auto failed = pipeline.run([&](std::size_t worker, ChunkPipeline::Piece& piece) -> std::optional<PieceFailure> {
        // A failed read travels with its piece and is reported here, before the buffer's contents
        // are used.
        if (piece.read_error) return piece_failure(SealStep::ReadInput, *piece.read_error);
        AeadContext& aead = (*contexts)[worker];
        // All chunks share one key, so each needs its own nonce. Deriving it from the base and the
        // chunk's index lets any worker seal any chunk, and lets the reader rebuild the nonces
        // from the one base in the header.
        const Bytes nonce = calculate_chunk_nonce_bytes(base, static_cast<std::uint32_t>(piece.index));
        std::uint8_t tag[TAG_SIZE];
        Status sealed = aead.begin_seal(nonce);
        if (sealed.ok()) sealed = aead.update(piece.data, piece.data, piece.size);
        if (sealed.ok()) sealed = aead.finish_seal(tag);
        if (!sealed.ok()) return piece_failure(SealStep::Seal, BrenikError::Kind::EncryptionFailed);
        tags[piece.index] = base64_encode(ByteView(tag, TAG_SIZE));
        // Runs on the cipher worker once the piece is ciphertext, so a sink can do its own work on
        // the data there instead of in the writer. Several workers may call it at once, and not in
        // index order.
        sink.prepare_piece(piece.index, piece.data, piece.size);
        return std::nullopt;
    });
    // A writer failure carries the pipeline's own number, which is no SealStep, so it must be
    // translated before the cast.
    if (failed) {
        const SealStep step =
            failed->step == ChunkPipeline::kWriteStep ? SealStep::WriteContent : static_cast<SealStep>(failed->step);
        return c.fail(step, std::move(failed->error));
    }
    // Each chunk read has already matched the expected size; this catches a file that grew. It has
    // to come before the header and commit, or a document holding only part of the input would be
    // put in place.
    if (Status end = source.check_end(); !end.ok()) return c.fail(SealStep::ReadInput, end.error());

    auto header = write_streamed_header(c.fields, base64_encode(base), tags);
    if (!header.ok()) return c.fail(SealStep::Header, header.error());
    // A longer header would overwrite the start of the first chunk, and a shorter one would leave
    // a gap between the header and the data.
    if (header->size() != *header_length) {
        return c.fail(SealStep::Header, BrenikError::Kind::EncryptionFailed);  // cannot happen: lengths are fixed
    }
    if (Status written = sink.write_header(*header); !written.ok()) {
        return c.fail(SealStep::WriteHeader, written.error());
    }
    if (Status committed = sink.commit(); !committed.ok()) return c.fail(SealStep::Commit, committed.error());
    c.outcome.header_size = header->size();
    c.outcome.document_size = header->size() + source.size;
    return std::move(c.outcome);
}

// ---- opening ---------------------------------------------------------------

struct OpenContext {
    const BrenikDoc& doc;
    ByteView key;
    const std::string& output_path;
    AtomicOutputFile::Placement replace;
    StreamTuning tuning;
    OpenOutcome outcome;

    OpenOutcome fail(OpenStep step, BrenikError error) {
        outcome.failure = OpenFailure{step, std::move(error)};
        return std::move(outcome);
    }
};

// Decrypts entirely in memory and creates the output only after the tag has been verified, so a
// wrong key never leads to a temporary file.
OpenOutcome open_whole(OpenContext& c) {
    auto content = base64_decode(c.doc.content);
    if (!content.ok()) return c.fail(OpenStep::DecodeContent, content.error());
    c.outcome.ciphertext_size = content->size();
    const auto cipher = cipher_from_name(c.doc.cipherAlgo);
    if (!cipher) return c.fail(OpenStep::UnknownCipher, BrenikError::Kind::UnsupportedCipherAlgorithm);

    auto aead = AeadContext::create(*cipher, c.key);
    if (!aead.ok()) return c.fail(OpenStep::Decrypt, aead.error());
    auto nonce = decode_exact(c.doc.keyNonce, NONCE_SIZE);
    if (!nonce.ok()) return c.fail(OpenStep::Decrypt, nonce.error());
    auto tag = decode_exact(c.doc.keyTag, TAG_SIZE);
    if (!tag.ok()) return c.fail(OpenStep::Decrypt, tag.error());
    Bytes& data = *content;  // opened in place
    // The three calls must run in this order, and the decrypted bytes mean nothing until
    // finish_open accepts the tag. A wrong key and altered content cannot be told apart here, so
    // both give the same error.
    if (!aead->begin_open(*nonce).ok() || !aead->update(data.data(), data.data(), data.size()).ok() ||
        !aead->finish_open(tag->data())) {
        return c.fail(OpenStep::Decrypt, BrenikError::Kind::InvalidPassword);
    }

    auto out = AtomicOutputFile::create(c.output_path, c.replace.accept);
    if (!out.ok()) return c.fail(OpenStep::CreateOutput, out.error());
    if (Status written = write_all(out->fd(), data.data(), data.size()); !written.ok()) {
        return c.fail(OpenStep::WriteOutput, written.error());
    }
    if (Status committed = out->commit(c.replace); !committed.ok()) return c.fail(OpenStep::Commit, committed.error());
    c.outcome.plaintext_size = data.size();
    return std::move(c.outcome);
}

// Shared by both chunk rules. As in sealing, the pipeline's write step is no OpenStep and is
// translated before the cast.
OpenOutcome fail_open(OpenContext& c, PieceFailure failed) {
    const OpenStep step =
        failed.step == ChunkPipeline::kWriteStep ? OpenStep::WriteOutput : static_cast<OpenStep>(failed.step);
    return c.fail(step, std::move(failed.error));
}

// Chunks of the header's chunkSize; the data must match the tags exactly.
OpenOutcome open_exact(OpenContext& c, InputFile& file, std::uint64_t data_offset, std::uint64_t data_size) {
    const auto cipher = cipher_from_name(c.doc.cipherAlgo);
    if (!cipher) return c.fail(OpenStep::UnknownCipher, BrenikError::Kind::UnsupportedCipherAlgorithm);
    // Made only to have the key checked ahead of the nonce and chunk size; the workers get
    // contexts of their own further down.
    auto first_context = AeadContext::create(*cipher, c.key);
    if (!first_context.ok()) return c.fail(OpenStep::Decrypt, first_context.error());
    auto base = decode_exact(c.doc.keyNonce, NONCE_SIZE);
    if (!base.ok()) return c.fail(OpenStep::Decrypt, base.error());
    // Has to precede the cast below: a negative size would turn into a huge unsigned one, and zero
    // would divide by zero.
    if (!c.doc.chunkSize || *c.doc.chunkSize <= 0) {
        return c.fail(OpenStep::Decrypt, BrenikError::Kind::InvalidEncryptedFileFormat);
    }
    const std::uint64_t s = static_cast<std::uint64_t>(*c.doc.chunkSize);
    const std::uint64_t chunks = (data_size + s - 1) / s;
    // The list is present because open_document comes here only when is_streamed holds.
    const auto& tags = *c.doc.chunkTags;
    // Writers stream only content above the threshold, so a streamed document has chunks; one
    // without any would check no tag at all and open under any password.
    if (chunks == 0 || tags.size() != chunks) {
        return c.fail(OpenStep::Decrypt, BrenikError::Kind::InvalidEncryptedFileFormat);
    }

    auto out = AtomicOutputFile::create(c.output_path, c.replace.accept);
    if (!out.ok()) return c.fail(OpenStep::CreateOutput, out.error());
    reserve_space(out->fd(), data_size);
    // Pieces of at most kPieceSize, never crossing a chunk's end.
    const std::uint64_t pieces_per_chunk = (s + kPieceSize - 1) / kPieceSize;
    // The last chunk may be short and so take fewer pieces. For example, 6 MiB of data in 2.5 MiB
    // chunks with 1 MiB pieces gives 3 chunks of up to 3 pieces; last_len is 1 MiB, so there are 2
    // * 3 + 1 = 7 pieces.
    const std::uint64_t last_len = data_size - (chunks == 0 ? 0 : (chunks - 1) * s);
    const std::uint64_t pieces =
        chunks == 0 ? 0 : (chunks - 1) * pieces_per_chunk + (last_len + kPieceSize - 1) / kPieceSize;
    std::uint64_t read_begin = 0;  // the chunk being read, and the position within it
    std::uint64_t read_pos = 0;
    // A chunk of several pieces is one message: its pieces go through one worker in turn.
    ChunkPipeline pipeline(
        pieces, static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, data_size)), data_offset, 0,
        pieces_per_chunk == 1 ? c.tuning.cipher_workers : 1,
        [&](std::uint8_t* buffer) -> Result<std::size_t> {
            // Walks the data chunk by chunk so that a piece stops at a chunk's end. In the 6 MiB
            // example the pieces are 1, 1, 0.5, 1, 1, 0.5 and 1 MiB.
            const std::uint64_t len = std::min(s, data_size - read_begin);
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, len - read_pos));
            BRENIK_TRY(std::size_t got, file.read_full_at(buffer, piece, data_offset + read_begin + read_pos));
            if (got != piece) return BrenikError::io("failed to fill whole buffer");
            read_pos += piece;
            if (read_pos == len) {
                read_begin += len;
                read_pos = 0;
            }
            return piece;
        },
        [fd = out->fd()](const std::uint8_t* data, std::size_t size) { return write_all(fd, data, size); });
    auto contexts = worker_contexts(*cipher, c.key, pipeline.workers());
    if (!contexts.ok()) return c.fail(OpenStep::Decrypt, contexts.error());
    std::vector<Bytes> chunk_tag(pipeline.workers());  // of the chunk each worker is on
    auto failed = pipeline.run([&](std::size_t worker, ChunkPipeline::Piece& piece) -> std::optional<PieceFailure> {
        // This division works because every chunk but the last has the full number of pieces. In
        // the example, piece 5 is part 2 of chunk 1, and piece 6 is part 0 of chunk 2.
        const std::uint64_t chunk = piece.index / pieces_per_chunk;
        const std::uint64_t part = piece.index % pieces_per_chunk;
        const std::uint64_t len = std::min(s, data_size - chunk * s);
        AeadContext& aead = (*contexts)[worker];
        // Only the first piece starts a message; later pieces continue with the state and the tag
        // left in this worker's slots.
        if (part == 0) {
            auto tag = decode_exact(tags[chunk], TAG_SIZE);
            if (!tag.ok()) return piece_failure(OpenStep::Decrypt, tag.error());
            chunk_tag[worker] = std::move(tag).value();
            const Bytes nonce = calculate_chunk_nonce_bytes(*base, static_cast<std::uint32_t>(chunk));
            if (!aead.begin_open(nonce).ok()) return piece_failure(OpenStep::Decrypt, BrenikError::Kind::InvalidPassword);
        }
        // Looked at after the tag text, so when a chunk has both a malformed tag and a failed
        // read, the tag is what gets reported. open_tag_by_tag checks them the other way round.
        if (piece.read_error) return piece_failure(OpenStep::ReadInput, *piece.read_error);
        if (!aead.update(piece.data, piece.data, piece.size).ok()) {
            return piece_failure(OpenStep::Decrypt, BrenikError::Kind::InvalidPassword);
        }
        // A chunk larger than a piece reaches the temporary file before its tag
        // is checked, never the output name.
        const bool chunk_ends = part + 1 == (len + kPieceSize - 1) / kPieceSize;
        // The tag covers the whole chunk, so it can be checked only after the last piece has gone
        // through update. A short last chunk ends at an earlier part, which is why its own length
        // is used.
        if (chunk_ends && !aead.finish_open(chunk_tag[worker].data())) {
            return piece_failure(OpenStep::Decrypt, BrenikError::Kind::InvalidPassword);
        }
        return std::nullopt;
    });
    if (failed) return fail_open(c, std::move(*failed));
    // Reached only when every chunk has authenticated and been written, so the output name never
    // shows unverified plaintext.
    if (Status committed = out->commit(c.replace); !committed.ok()) return c.fail(OpenStep::Commit, committed.error());
    c.outcome.ciphertext_size = data_size;
    c.outcome.plaintext_size = data_size;
    return std::move(c.outcome);
}

// One STREAMING_CHUNK_SIZE chunk per tag, in order.
OpenOutcome open_tag_by_tag(OpenContext& c, InputFile& file, std::uint64_t data_offset, std::uint64_t data_size) {
    // Only the text is checked here. The length is judged per chunk further down, so that a bad
    // tag text, cipher name or key is reported ahead of it.
    auto base = base64_decode(c.doc.keyNonce);
    if (!base.ok()) return c.fail(OpenStep::Decrypt, base.error());
    auto out = AtomicOutputFile::create(c.output_path, c.replace.accept);
    if (!out.ok()) return c.fail(OpenStep::CreateOutput, out.error());

    const auto& tags = *c.doc.chunkTags;
    // Data past the last tag's chunk is never read, so space is reserved for the smaller of the
    // two amounts.
    reserve_space(out->fd(), std::min<std::uint64_t>(data_size, tags.size() * STREAMING_CHUNK_SIZE));
    std::uint64_t read_offset = data_offset;
    std::uint64_t used = 0;
    ChunkPipeline pipeline(
        tags.size(), STREAMING_CHUNK_SIZE, data_offset, 0, c.tuning.cipher_workers,
        [&file, &read_offset](std::uint8_t* buffer) -> Result<std::size_t> {
            // A short read is no error here, since the last chunk may be partial, and an empty one
            // is left to the worker. With 3 tags and 1.5 MiB of data the pieces are 1 MiB, 0.5 MiB
            // and 0 bytes, and the third is refused.
            BRENIK_TRY(std::size_t got, file.read_full_at(buffer, STREAMING_CHUNK_SIZE, read_offset));
            read_offset += got;
            return got;
        },
        [fd = out->fd(), &used](const std::uint8_t* data, std::size_t size) {
            // Counts what is really written, as the data may hold more than the tags cover. The
            // total is read only after run has returned.
            used += size;
            return write_all(fd, data, size);
        });
    // Made by each worker at its first chunk, after that chunk's own checks.
    std::vector<std::optional<AeadContext>> contexts(pipeline.workers());
    auto failed = pipeline.run([&](std::size_t worker, ChunkPipeline::Piece& piece) -> std::optional<PieceFailure> {
        if (piece.read_error) return piece_failure(OpenStep::ReadInput, *piece.read_error);
        // Data that ends before every tag is used is a truncated document.
        if (piece.size == 0) return piece_failure(OpenStep::Decrypt, BrenikError::Kind::InvalidEncryptedFileFormat);
        const Bytes nonce = calculate_chunk_nonce_bytes(*base, static_cast<std::uint32_t>(piece.index));
        auto tag = base64_decode(tags[piece.index]);
        if (!tag.ok()) return piece_failure(OpenStep::Decrypt, tag.error());
        const auto cipher = cipher_from_name(c.doc.cipherAlgo);
        if (!cipher) return piece_failure(OpenStep::UnknownCipher, BrenikError::Kind::UnsupportedCipherAlgorithm);
        std::optional<AeadContext>& aead = contexts[worker];
        // Creating the context here, not before the run, keeps a key error behind the tag text and
        // cipher name checks. The worker then reuses it, with begin_open starting a new message
        // for each chunk.
        if (!aead) {
            auto created = AeadContext::create(*cipher, c.key);
            if (!created.ok()) return piece_failure(OpenStep::Decrypt, created.error());
            aead.emplace(std::move(created).value());
        }
        if (nonce.size() != NONCE_SIZE) return piece_failure(OpenStep::Decrypt, BrenikError::Kind::InvalidNonce);
        // chunk||tag splits 16 bytes from its end: any other tag length cannot authenticate.
        if (tag->size() != TAG_SIZE) return piece_failure(OpenStep::Decrypt, BrenikError::Kind::DecryptContent);
        if (!aead->begin_open(nonce).ok() || !aead->update(piece.data, piece.data, piece.size).ok() ||
            !aead->finish_open(tag->data())) {
            return piece_failure(OpenStep::Decrypt, BrenikError::Kind::DecryptContent);
        }
        return std::nullopt;
    });
    if (failed) return fail_open(c, std::move(*failed));
    if (Status committed = out->commit(c.replace); !committed.ok()) return c.fail(OpenStep::Commit, committed.error());
    c.outcome.ciphertext_size = used;
    c.outcome.plaintext_size = used;
    return std::move(c.outcome);
}

// Every sealing entry point ends here, and this is where the form is chosen. A large regular file
// is streamed by offset without being loaded; anything else is read first, and the amount that
// arrives decides between whole and streamed.
SealOutcome seal_with(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                      const std::string& output_path, AtomicOutputFile::Placement replace, StreamTuning tuning,
                      const Bytes* base_nonce, DocumentSink* sink) {
    SealOutcome failed;
    // Made before any input is read, so an unusable key fails without consuming a pipe.
    auto aead = AeadContext::create(cipher, key);
    if (!aead.ok()) {
        failed.failure = SealFailure{SealStep::Seal, aead.error()};
        return failed;
    }
    SealContext c{input, key, *aead, fields, output_path, replace, tuning, base_nonce, sink, {}};

    if (input.is_regular() && input.size() > STREAMING_THRESHOLD) {
        return seal_streamed(c, ChunkSource{&input, nullptr, input.size()});
    }
    // Small (or of unknown size): read up to one byte past the threshold to learn the form.
    const std::size_t limit = STREAMING_THRESHOLD + 1;
    // The extra byte tells a complete read from a file that grew. A 100-byte file gets a 101-byte
    // buffer: 100 bytes read means the end was reached, while 101 means there is more to fetch.
    const std::size_t expected = input.is_regular() ? static_cast<std::size_t>(input.size()) + 1 : limit;
    Bytes plaintext(std::min(expected, limit));
    auto got = input.read_full(plaintext.data(), plaintext.size());
    if (!got.ok()) return c.fail(SealStep::ReadInput, got.error());
    std::size_t have = *got;
    if (have == plaintext.size() && have < limit) {  // grew since its size was taken
        plaintext.resize(limit);
        auto more = input.read_full(plaintext.data() + have, limit - have);
        if (!more.ok()) return c.fail(SealStep::ReadInput, more.error());
        have += *more;
    }
    if (have <= STREAMING_THRESHOLD) {
        plaintext.resize(have);
        return seal_whole(c, plaintext);
    }
    // The file was at most the threshold when its size was taken, so ending up above it means it
    // changed. That recorded size is no longer a sound basis for streaming.
    if (input.is_regular()) return c.fail(SealStep::ReadInput, input_changed());
    // A pipe or device longer than the threshold: its size is only known at its end.
    for (;;) {
        // Grows the buffer by one piece per round and trims it to what arrived. A short read marks
        // the end, so an input that ends exactly on a piece boundary takes one more round that
        // reads 0 bytes.
        const std::size_t have = plaintext.size();
        plaintext.resize(have + kPieceSize);
        auto more = input.read_full(plaintext.data() + have, kPieceSize);
        if (!more.ok()) return c.fail(SealStep::ReadInput, more.error());
        plaintext.resize(have + *more);
        if (*more < kPieceSize) break;
    }
    // The whole input is in memory by now, and the buffer stays alive in this function until the
    // pipeline is done with it.
    return seal_streamed(c, ChunkSource{nullptr, &plaintext, plaintext.size()});
}

}  // namespace

SealOutcome seal_document(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                          const std::string& output_path, AtomicOutputFile::Placement replace, StreamTuning tuning) {
    return seal_with(input, key, cipher, fields, output_path, replace, tuning, nullptr, nullptr);
}

SealOutcome seal_document(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                          const std::string& output_path, AtomicOutputFile::Placement replace,
                          DocumentSink& streamed_sink, StreamTuning tuning) {
    return seal_with(input, key, cipher, fields, output_path, replace, tuning, nullptr, &streamed_sink);
}

namespace detail {
// Takes the same path as real sealing, so the outputs compared are made by the same code; only the
// nonce is fixed, and an existing output is overwritten.
SealOutcome seal_document_with_nonce(InputFile& input, ByteView key, Cipher cipher, const HeaderFields& fields,
                                     const std::string& output_path, const Bytes& base_nonce, StreamTuning tuning) {
    return seal_with(input, key, cipher, fields, output_path, AtomicOutputFile::Replace::Overwrite, tuning,
                     &base_nonce, nullptr);
}
}  // namespace detail

// The later steps dereference chunkTags without checking it again and depend on this test. A
// missing streamingMode counts as false.
bool is_streamed(const BrenikDoc& doc) { return doc.streamingMode.value_or(false) && doc.chunkTags.has_value(); }

OpenOutcome open_document(const std::string& cry_path, const BrenikDoc& doc, ByteView key, ChunkRule rule,
                          const std::string& output_path, AtomicOutputFile::Placement replace, StreamTuning tuning) {
    OpenContext c{doc, key, output_path, replace, tuning, {}};
    c.outcome.streamed = is_streamed(doc);
    if (!c.outcome.streamed) return open_whole(c);

    auto file = InputFile::open(cry_path);
    if (!file.ok()) return c.fail(OpenStep::OpenInput, file.error());
    // The chunk data begins right where the header's JSON ends, so that offset is looked up in the
    // file itself; the parsed doc does not carry it.
    auto end = BrenikDoc::find_json_end_offset(file->fd());
    if (!end.ok()) return c.fail(OpenStep::FindData, end.error());
    if (!end->has_value()) return c.fail(OpenStep::FindData, BrenikError::Kind::InvalidEncryptedFileFormat);
    const std::uint64_t offset = **end;
    // Guards the unsigned subtraction against wrapping when nothing follows the header. The size
    // is then 0, which open_exact refuses because it gives no chunks.
    const std::uint64_t data_size = file->size() > offset ? file->size() - offset : 0;
    return rule == ChunkRule::ExactData ? open_exact(c, *file, offset, data_size)
                                        : open_tag_by_tag(c, *file, offset, data_size);
}

}  // namespace brenik::crypto
