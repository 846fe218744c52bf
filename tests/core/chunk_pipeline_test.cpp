// The pipeline under the streaming engine: pieces written in order whichever
// worker finishes first, the failure a plain loop meets first whichever thread
// sees its own first, and no thread left once run() returns.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "crypto/chunk_pipeline.hpp"

using namespace brenik;
using namespace brenik::crypto;

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

constexpr std::size_t kPieceSize = 64;
constexpr int kWorkStep = 7;
constexpr std::uint64_t kNone = ~0ull;

struct PipelineRun {
    std::string written;
    std::optional<ChunkPipeline::Failure> failure;
    std::set<std::size_t> workers_used;
};

// Pieces of kPieceSize bytes, each filled with its number; the work adds one to
// every byte and fails at each of work_fails (after a pause at slow_piece, so that later
// pieces finish first); the write fails at write_fails; the read at read_fails.
PipelineRun run_pipeline(std::uint64_t count, std::size_t workers, std::set<std::uint64_t> work_fails = {},
                 std::uint64_t write_fails = kNone, std::uint64_t read_fails = kNone,
                 std::uint64_t slow_piece = kNone) {
    PipelineRun r;
    std::uint64_t next_read = 0, next_write = 0;
    std::mutex used_mutex;
    ChunkPipeline pipeline(
        count, kPieceSize, 0, 0, workers,
        [&](std::uint8_t* buffer) -> Result<std::size_t> {
            if (next_read == read_fails) return BrenikError::io("read failed");
            std::memset(buffer, static_cast<int>(next_read++), kPieceSize);
            return kPieceSize;
        },
        [&](const std::uint8_t* data, std::size_t size) -> Status {
            if (next_write++ == write_fails) return BrenikError::io("write failed");
            r.written.append(reinterpret_cast<const char*>(data), size);
            return {};
        });
    r.failure = pipeline.run([&](std::size_t worker, ChunkPipeline::Piece& piece) -> std::optional<ChunkPipeline::Failure> {
        {
            std::lock_guard lock(used_mutex);
            r.workers_used.insert(worker);
        }
        if (piece.read_error) return ChunkPipeline::Failure{1, *piece.read_error};
        if (piece.index == slow_piece) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (work_fails.count(piece.index)) return ChunkPipeline::Failure{kWorkStep, BrenikError::io("work failed")};
        for (std::size_t i = 0; i < piece.size; ++i) ++piece.data[i];
        return std::nullopt;
    });
    return r;
}

std::string expected_output(std::uint64_t pieces) {
    std::string out;
    for (std::uint64_t k = 0; k < pieces; ++k) out.append(kPieceSize, static_cast<char>(k + 1));
    return out;
}

// Threads a runtime starts with the first thread of its own (a sanitizer's) are not ours.
std::size_t threads_after_warm_up() {
    (void)run_pipeline(2, 2);
    return thread_count();
}

}  // namespace

TEST(ChunkPipelineTest, WritesEveryPieceInOrderOnAnyNumberOfWorkers) {
    const std::size_t threads_before = threads_after_warm_up();
    for (const std::size_t workers : {1u, 2u, 4u, 16u}) {
        for (const std::uint64_t count : {0ull, 1ull, 2ull, 100ull}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " pieces");
            const PipelineRun r = run_pipeline(count, workers);
            EXPECT_FALSE(r.failure.has_value());
            EXPECT_EQ(r.written, expected_output(count));
            for (const std::size_t w : r.workers_used) EXPECT_LT(w, std::max<std::size_t>(1, std::min<std::uint64_t>(workers, count)));
        }
    }
    EXPECT_EQ(thread_count(), threads_before);
}

// Whatever finishes first on its own thread, the failure reported is that of
// the lowest piece, and for one piece its read, then its work, then its write;
// nothing after it is written.
TEST(ChunkPipelineTest, ReportsTheFailureAPlainLoopMeetsFirst) {
    struct Case {
        const char* name;
        std::set<std::uint64_t> work_fails;
        std::uint64_t write_fails, read_fails, slow_piece;
        int step;
        std::uint64_t pieces_written;
    };
    const Case cases[] = {
        {"work fails", {40}, kNone, kNone, kNone, kWorkStep, 40},
        {"slow early work failure wins over a later one", {3, 5}, kNone, kNone, 3, kWorkStep, 3},
        {"write failure before a work failure", {9}, 5, kNone, kNone, ChunkPipeline::kWriteStep, 5},
        {"work failure before a write failure", {5}, 9, kNone, kNone, kWorkStep, 5},
        {"read failure ends the stream", {}, kNone, 12, kNone, 1, 12},
        {"write of the first piece", {}, 0, kNone, kNone, ChunkPipeline::kWriteStep, 0},
        {"the last piece", {99}, kNone, kNone, kNone, kWorkStep, 99},
    };
    const std::size_t threads_before = threads_after_warm_up();
    for (const std::size_t workers : {1u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
            const PipelineRun r = run_pipeline(100, workers, c.work_fails, c.write_fails, c.read_fails, c.slow_piece);
            ASSERT_TRUE(r.failure.has_value());
            EXPECT_EQ(r.failure->step, c.step);
            EXPECT_EQ(r.written, expected_output(c.pieces_written));
        }
    }
    EXPECT_EQ(thread_count(), threads_before);
}
