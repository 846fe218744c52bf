#include "crypto/chunk_pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "utils/secret.hpp"

namespace brenik::crypto {
namespace {

constexpr std::uint64_t kPage = 4096;
// Beyond this many cipher workers the kernel's copies in read() and write(),
// one thread each, are what limits the rate; more would only hold more memory.
constexpr std::size_t kMostWorkers = 4;

// Slots for the reader to stay one piece ahead and the writer one behind while
// every worker holds one, plus one so that a worker never waits for the writer.
std::size_t slots_for(std::size_t workers) { return workers + 3; }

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

std::size_t ChunkPipeline::default_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 1, 1, kMostWorkers);
}

ChunkPipeline::ChunkPipeline(std::uint64_t count, std::size_t capacity, std::uint64_t read_position,
                             std::uint64_t write_position, std::size_t workers, ReadPiece read, WritePiece write)
    : count_(count),
      workers_(count <= 1 ? 1 : std::min<std::uint64_t>(workers == 0 ? default_workers() : workers, count)),
      read_(std::move(read)),
      write_(std::move(write)),
      read_end_(count),
      failed_at_(count) {
    if (count == 0) return;
    const std::uint64_t offset = buffer_offset(read_position, write_position);
    // With a single piece there is nothing to overlap: one buffer, worked in turn.
    if (count > 1 && allocate(slots_for(workers_), capacity, offset)) return;
    workers_ = 1;
    (void)allocate(1, capacity, offset);  // a failure is reported by run()
}

ChunkPipeline::~ChunkPipeline() { std::free(memory_); }

bool ChunkPipeline::allocate(std::size_t slots, std::size_t capacity, std::uint64_t offset) {
    const std::size_t stride = (capacity + 2 * kPage - 1) / kPage * kPage;  // room for the offset
    memory_ = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, stride * slots));
    if (memory_ == nullptr) return false;
    slots_.resize(slots);
    for (std::size_t i = 0; i < slots; ++i) slots_[i].piece.data = memory_ + i * stride + offset;
    return true;
}

std::optional<ChunkPipeline::Failure> ChunkPipeline::run(const WorkPiece& work) {
    auto failed = run_pieces(work);
    wipe_stack_below();  // the caller's thread was a worker too
    return failed;
}

std::optional<ChunkPipeline::Failure> ChunkPipeline::run_pieces(const WorkPiece& work) {
    if (count_ == 0) return std::nullopt;
    if (slots_.size() <= 1) return run_in_turn(work);

    std::thread reader, writer;
    std::vector<std::thread> helpers;
    try {
        writer = std::thread(&ChunkPipeline::write_loop, this);
        reader = std::thread(&ChunkPipeline::read_loop, this);
    } catch (const std::system_error&) {
        // No thread to be had: the same work in turn on the caller's thread.
        if (writer.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_all();
            writer.join();
            stopping_ = false;
        }
        return run_in_turn(work);
    }
    for (std::size_t w = 1; w < workers_; ++w) {
        try {
            helpers.emplace_back([this, &work, w] {
                work_loop(work, w);
                wipe_stack_below();
            });
        } catch (const std::system_error&) {
            break;  // fewer workers; the ones there are take every piece
        }
    }
    work_loop(work, 0);  // the caller's thread is a worker too, until everything is written or failed
    reader.join();
    writer.join();
    for (auto& helper : helpers) helper.join();
    return std::move(failure_);
}

std::optional<ChunkPipeline::Failure> ChunkPipeline::run_in_turn(const WorkPiece& work) {
    if (slots_.empty()) {  // no buffer for even one piece: the first read fails
        Piece piece;
        piece.read_error = BrenikError::from_errno(ENOMEM);
        return work(0, piece);
    }
    Piece& piece = slots_[0].piece;
    for (std::uint64_t k = 0; k < count_; ++k) {
        auto got = read_(piece.data);
        piece.index = k;
        piece.size = got.ok() ? *got : 0;
        piece.read_error.reset();
        if (!got.ok()) piece.read_error = std::move(got).error();
        const bool last = piece.read_error.has_value() || piece.size == 0;
        if (auto failed = work(0, piece)) return failed;
        if (Status written = write_(piece.data, piece.size); !written.ok()) {
            return Failure{kWriteStep, std::move(written).error()};
        }
        if (last) break;
    }
    return std::nullopt;
}

void ChunkPipeline::fail(std::uint64_t index, Failure failure) {
    if (index >= failed_at_) return;  // an earlier piece's failure is what a plain loop meets first
    failed_at_ = index;
    failure_ = std::move(failure);
}

std::uint64_t ChunkPipeline::end() const { return std::min(read_end_, failed_at_); }

void ChunkPipeline::wake_all() {
    can_read_.notify_all();
    can_work_.notify_all();
    can_write_.notify_all();
}

void ChunkPipeline::read_loop() {
    const std::size_t slots = slots_.size();
    for (std::uint64_t k = 0; k < count_; ++k) {
        Piece* piece = nullptr;
        {
            std::unique_lock lock(mutex_);
            can_read_.wait(lock, [&] { return stopping_ || k >= failed_at_ || k < written_ + slots; });
            if (stopping_ || k >= failed_at_) return;
            piece = &slots_[k % slots].piece;
        }
        auto got = read_(piece->data);
        piece->index = k;
        piece->size = got.ok() ? *got : 0;
        piece->read_error.reset();
        if (!got.ok()) piece->read_error = std::move(got).error();
        const bool last = piece->read_error.has_value() || piece->size == 0;
        {
            std::lock_guard lock(mutex_);
            read_count_ = k + 1;
            if (last) read_end_ = k + 1;
        }
        can_work_.notify_one();
        // The end of reading can be what the writer waits for (an empty last piece
        // already worked, or none left to write).
        if (last) {
            can_write_.notify_one();
            return;
        }
    }
}

void ChunkPipeline::work_loop(const WorkPiece& work, std::size_t worker) {
    const std::size_t slots = slots_.size();
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            can_work_.wait(lock, [&] { return stopping_ || (next_work_ < read_count_ && next_work_ < failed_at_); });
            if (stopping_) return;
            slot = &slots_[next_work_++ % slots];
        }
        auto failed = work(worker, slot->piece);
        bool next_to_write = false;
        {
            std::lock_guard lock(mutex_);
            if (failed) fail(slot->piece.index, std::move(*failed));
            slot->worked = slot->piece.index + 1;
            next_to_write = slot->piece.index == written_;
        }
        if (failed) {
            wake_all();
        } else if (next_to_write) {
            can_write_.notify_one();
        }
    }
}

void ChunkPipeline::write_loop() {
    const std::size_t slots = slots_.size();
    for (std::uint64_t k = 0;; ++k) {
        const Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            can_write_.wait(lock, [&] { return stopping_ || k >= end() || slots_[k % slots].worked == k + 1; });
            if (stopping_) return;
            if (k >= end()) {
                // Everything before the end (or the first failure) is written: the others stop.
                stopping_ = true;
                break;
            }
            slot = &slots_[k % slots];
        }
        Status written = write_(slot->piece.data, slot->piece.size);
        const bool failed = !written.ok();
        {
            std::lock_guard lock(mutex_);
            if (failed) {
                fail(k, Failure{kWriteStep, std::move(written).error()});
                stopping_ = true;
            } else {
                written_ = k + 1;
            }
        }
        if (failed) {
            wake_all();
            return;
        }
        can_read_.notify_one();
    }
    wake_all();
}

}  // namespace brenik::crypto
