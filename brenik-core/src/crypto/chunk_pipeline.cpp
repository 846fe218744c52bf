#include "crypto/chunk_pipeline.hpp"

#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

namespace brenik::crypto {
namespace {

// Enough for the reader to stay one piece ahead and the writer one behind
// while the caller works on another.
constexpr std::size_t kSlots = 4;
constexpr std::uint64_t kPage = 4096;

// The kernel copies between the page cache and user memory several times more
// slowly on some CPUs (AMD Zen among them) when the destination lies 1 to 63
// bytes past the source within a page.
bool fast_copy(std::uint64_t destination, std::uint64_t source) {
    const std::uint64_t distance = (destination - source) % kPage;
    return distance == 0 || distance >= 64;
}

// Where within a page the data starts in each buffer, so that both the read
// (file to buffer) and the write (buffer to file) copy quickly.
std::uint64_t buffer_offset(std::uint64_t read_position, std::uint64_t write_position) {
    const std::uint64_t r = read_position % kPage;
    const std::uint64_t w = write_position % kPage;
    for (const std::uint64_t b : {r, w, std::uint64_t{0}, std::uint64_t{1024}, std::uint64_t{2048}}) {
        if (fast_copy(b, r) && fast_copy(w, b)) return b;
    }
    return 3072;  // each condition rules out at most one of 0, 1024, 2048, 3072
}

}  // namespace

ChunkPipeline::ChunkPipeline(std::uint64_t count, std::size_t capacity, std::uint64_t read_position,
                             std::uint64_t write_position, ReadPiece read, WritePiece write)
    : count_(count), read_(std::move(read)), write_(std::move(write)) {
    ended_early_.read_error = BrenikError::io("failed to fill whole buffer");
    threaded_ = count > 1;
    const std::size_t slots = count == 0 ? 0 : threaded_ ? kSlots : 1;
    if (slots > 0) {
        const std::size_t stride = (capacity + 2 * kPage - 1) / kPage * kPage;  // room for the offset
        memory_ = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, stride * slots));
        if (memory_ == nullptr) throw std::bad_alloc();
        const std::uint64_t offset = buffer_offset(read_position, write_position);
        slots_.resize(slots);
        for (std::size_t i = 0; i < slots; ++i) slots_[i].piece.data = memory_ + i * stride + offset;
    }
    if (threaded_) start_threads();
}

ChunkPipeline::~ChunkPipeline() {
    (void)finish();
    std::free(memory_);
}

void ChunkPipeline::start_threads() {
    try {
        writer_ = std::thread(&ChunkPipeline::write_loop, this);
        reader_ = std::thread(&ChunkPipeline::read_loop, this);
    } catch (const std::system_error&) {
        // No thread to be had: the same work in turn on the caller's thread.
        if (writer_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            submitted_.notify_all();
            writer_.join();
            stopping_ = false;
        }
        threaded_ = false;
    }
}

void ChunkPipeline::read_loop() {
    const std::size_t slots = slots_.size();
    for (std::uint64_t k = 0; k < count_; ++k) {
        Piece* piece = nullptr;
        {
            std::unique_lock lock(mutex_);
            slot_free_.wait(lock, [&] { return stopping_ || k < written_ + slots; });
            if (stopping_) break;
            piece = &slots_[k % slots].piece;
        }
        auto got = read_(piece->data);
        const bool last = !got.ok() || *got == 0;
        if (got.ok()) {
            piece->size = *got;
            piece->read_error.reset();
        } else {
            piece->size = 0;
            piece->read_error = std::move(got).error();
        }
        {
            std::lock_guard lock(mutex_);
            read_count_ = k + 1;
        }
        read_done_.notify_one();
        if (last) break;
    }
    {
        std::lock_guard lock(mutex_);
        reader_ended_ = true;
    }
    read_done_.notify_one();
}

void ChunkPipeline::write_loop() {
    const std::size_t slots = slots_.size();
    for (std::uint64_t k = 0;; ++k) {
        const Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            submitted_.wait(lock, [&] { return stopping_ || k < submitted_count_; });
            if (k >= submitted_count_) return;  // stopping, and everything submitted is written
            slot = &slots_[k % slots];
        }
        Status written = write_(slot->piece.data, slot->write_size);
        const bool failed = !written.ok();
        {
            std::lock_guard lock(mutex_);
            if (failed) {
                write_error_ = std::move(written).error();
            } else {
                written_ = k + 1;
            }
        }
        if (failed) {
            read_done_.notify_one();  // the caller stops at its next piece
            return;
        }
        slot_free_.notify_one();
    }
}

ChunkPipeline::Piece* ChunkPipeline::next() {
    if (!threaded_) {
        if (write_error_) return nullptr;
        if (reader_ended_ || taken_ >= count_) return &ended_early_;
        Piece& piece = slots_[0].piece;
        auto got = read_(piece.data);
        piece.size = got.ok() ? *got : 0;
        piece.read_error.reset();
        if (!got.ok()) piece.read_error = std::move(got).error();
        reader_ended_ = piece.read_error.has_value() || piece.size == 0;
        ++taken_;
        return &piece;
    }
    std::unique_lock lock(mutex_);
    read_done_.wait(lock, [&] { return write_error_.has_value() || taken_ < read_count_ || reader_ended_; });
    if (write_error_) return nullptr;
    if (taken_ >= read_count_) return &ended_early_;
    return &slots_[taken_++ % slots_.size()].piece;
}

void ChunkPipeline::submit(std::size_t size) {
    if (!threaded_) {
        if (write_error_) return;
        Status written = write_(slots_[0].piece.data, size);
        if (!written.ok()) write_error_ = std::move(written).error();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        slots_[submitted_count_ % slots_.size()].write_size = size;
        ++submitted_count_;
    }
    submitted_.notify_one();
}

Status ChunkPipeline::finish() {
    if (reader_.joinable() || writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        slot_free_.notify_all();
        submitted_.notify_all();
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    }
    if (write_error_) return *write_error_;
    return {};
}

}  // namespace brenik::crypto
