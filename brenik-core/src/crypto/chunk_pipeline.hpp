// Overlaps the streaming engine's file reads and writes with its cipher.
//
// This is the one place where the core runs threads of its own. On a warm page
// cache the kernel's copies in read() and write() cost about as much as the
// cipher itself, so a loop doing read, cipher, write in turn runs at half the
// cipher's speed or less. Here a reader thread fills a small ring of buffers
// ahead of the caller and a writer thread drains it behind; the caller seals or
// opens each buffer in place on its own thread. Memory stays at a few buffers,
// and both threads are joined by finish() (or the destructor) on every path, so
// no thread outlives the call that started them.
//
// Order is kept as a plain loop would see it: pieces come back in order, a read
// failure is handed to the caller with its piece, and a write failure (which is
// always for an earlier piece than the one the caller holds) wins over whatever
// the caller fails with later: callers ask finish() first, then report their own.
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
    // Reads the next piece (pieces are read in order, on the reader thread) into
    // a buffer of `capacity` bytes; the count read. An error or 0 ends reading.
    using ReadPiece = std::function<Result<std::size_t>(std::uint8_t* buffer)>;
    // Writes a piece the caller submitted (in order, on the writer thread). An
    // error ends writing.
    using WritePiece = std::function<Status(const std::uint8_t* data, std::size_t size)>;

    struct Piece {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::optional<BrenikError> read_error;
    };

    // Reads at most `count` pieces. read_position and write_position are where
    // the first piece is read from and written to in their files; they decide
    // where data sits in the buffers (see buffer_offset in the .cpp).
    ChunkPipeline(std::uint64_t count, std::size_t capacity, std::uint64_t read_position,
                  std::uint64_t write_position, ReadPiece read, WritePiece write);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;
    ~ChunkPipeline();

    // The next piece, once read (its read_error set when the read failed).
    // nullptr when an earlier write failed: finish() returns why.
    Piece* next();
    // Hands the piece last returned by next() to the writer: its first `size` bytes.
    // The piece is the writer's from then on; the caller must not touch it again.
    void submit(std::size_t size);
    // Waits until every submitted piece is written (or a write failed), then
    // stops and joins both threads. The first write error, if any.
    Status finish();

private:
    struct Slot {
        Piece piece;
        std::size_t write_size = 0;
    };

    void read_loop();
    void write_loop();
    void start_threads();

    const std::uint64_t count_;
    ReadPiece read_;
    WritePiece write_;
    std::uint8_t* memory_ = nullptr;
    std::vector<Slot> slots_;
    bool threaded_ = false;

    // Pieces read (by the reader), taken by next(), submitted, and written or
    // dropped (by the writer); a piece's slot is reused once it is written.
    std::mutex mutex_;
    std::condition_variable read_done_;    // the caller waits for a read
    std::condition_variable slot_free_;    // the reader waits for a free slot
    std::condition_variable submitted_;    // the writer waits for work
    std::uint64_t read_count_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t submitted_count_ = 0;
    std::uint64_t written_ = 0;
    bool reader_ended_ = false;
    bool stopping_ = false;
    std::optional<BrenikError> write_error_;
    Piece ended_early_;

    std::thread reader_;
    std::thread writer_;
};

}  // namespace brenik::crypto
