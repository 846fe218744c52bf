// Runs the streaming engine's read, cipher and write of numbered pieces on
// several threads, with the result a plain loop would give.
//
// This is the one place where the core runs threads of its own. On a warm page
// cache the kernel's copies in read() and write() cost about as much as one
// core's cipher, so a loop doing read, cipher, write in turn runs at half the
// cipher's speed or less. Here a reader thread fills a small ring of buffers
// ahead, a few cipher workers (the caller's thread among them) seal or open the
// pieces in place, each piece on whichever worker is free, and a writer thread
// writes them back in order. Memory stays at a few buffers, and every thread is
// joined before run() returns, so none outlives the call that started them.
//
// Order is kept as a plain loop would see it: piece after piece, its read, its
// work, its write. Whatever fails first in that order is what run() reports,
// even when a later piece's work failed sooner on another thread; pieces after
// a failure are neither read, worked nor written any further.
//
// When threads cannot be had (or there is a single piece) the same work runs in
// turn on the caller's thread, with the same results.
//
// The work usually holds a key: every thread that worked pieces wipes the stack
// its calls used before it ends or returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utils/result.hpp"

namespace brenik::crypto {

class ChunkPipeline {
public:
    struct Piece {
        std::uint64_t index = 0;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;                   // bytes read; the work sets the bytes to write
        std::optional<BrenikError> read_error;  // the work decides how to report it
    };

    // Where a piece failed, in the caller's own terms (`step` is the caller's
    // code), or kWriteStep for a failed write.
    struct Failure {
        int step = 0;
        BrenikError error;
    };
    static constexpr int kWriteStep = -1;

    // Reads the next piece (in order, on the reader thread) into a buffer of
    // `capacity` bytes; the count read. An error or 0 ends reading: that piece
    // still goes to the work, which reports it.
    using ReadPiece = std::function<Result<std::size_t>(std::uint8_t* buffer)>;
    // Seals or opens one piece in place, on worker `worker` (below workers()):
    // pieces reach the workers in order but may finish out of order. With one
    // worker they are worked strictly one after the other.
    using WorkPiece = std::function<std::optional<Failure>(std::size_t worker, Piece& piece)>;
    // Writes a worked piece (in order, on the writer thread).
    using WritePiece = std::function<Status(const std::uint8_t* data, std::size_t size)>;

    // At most `count` pieces; `workers` is the most cipher workers to use (0:
    // default_workers()). read_position and write_position are where the first
    // piece is read from and written to in their files; they decide where data
    // sits in the buffers (see buffer_offset in the .cpp).
    ChunkPipeline(std::uint64_t count, std::size_t capacity, std::uint64_t read_position,
                  std::uint64_t write_position, std::size_t workers, ReadPiece read, WritePiece write);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;
    ~ChunkPipeline();

    // How many workers the work may be called on; the caller sets up that many
    // per-worker states (cipher contexts) before run().
    std::size_t workers() const { return workers_; }

    // Reads, works and writes every piece; the first failure in plain-loop
    // order, if any. Call once.
    std::optional<Failure> run(const WorkPiece& work);

    // Cipher workers that pay off on this machine: the cores less the reader
    // and the writer, at least one and at most a handful (the copies in read()
    // and write() set the pace beyond that).
    static std::size_t default_workers();

private:
    struct Slot {
        Piece piece;
        std::uint64_t worked = 0;  // index + 1 of the piece last worked in this slot
    };

    bool allocate(std::size_t slots, std::size_t capacity, std::uint64_t offset);
    std::optional<Failure> run_pieces(const WorkPiece& work);
    std::optional<Failure> run_in_turn(const WorkPiece& work);
    void read_loop();
    void work_loop(const WorkPiece& work, std::size_t worker);
    void write_loop();
    void fail(std::uint64_t index, Failure failure);  // with mutex_ held
    std::uint64_t end() const;                        // with mutex_ held
    void wake_all();                                  // after a failure or the stop

    const std::uint64_t count_;
    std::size_t workers_;
    ReadPiece read_;
    WritePiece write_;
    std::uint8_t* memory_ = nullptr;
    std::vector<Slot> slots_;

    // Piece k uses slot k % slots_.size(); it is read once piece k - slots is
    // written, worked once read, written once worked and every earlier one written.
    // Each kind of thread waits on its own condition, so a change wakes only the
    // thread that can act on it rather than every thread in turn.
    std::mutex mutex_;
    std::condition_variable can_read_;   // the reader: a slot was written out
    std::condition_variable can_work_;   // the workers: a piece was read
    std::condition_variable can_write_;  // the writer: the next piece in order was worked
    std::uint64_t read_count_ = 0;    // pieces read so far
    std::uint64_t read_end_;          // one past the last piece reading will give
    std::uint64_t next_work_ = 0;     // the next piece a worker takes
    std::uint64_t written_ = 0;       // pieces written so far
    std::uint64_t failed_at_;         // the lowest piece that failed (count_ when none)
    std::optional<Failure> failure_;  // ... and how
    bool stopping_ = false;
};

}  // namespace brenik::crypto
