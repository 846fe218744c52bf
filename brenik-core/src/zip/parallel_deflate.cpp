#include "zip/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace brenik::zip {
namespace {

constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::size_t kDictionarySize = 32 * 1024;

struct Block {
    enum class State { Free, Ready, Busy, Done };
    std::vector<std::uint8_t> data;  // dictionary, then the block's own input
    std::size_t dictionary = 0;
    std::size_t length = 0;
    bool last = false;
    std::vector<std::uint8_t> out;
    std::size_t out_length = 0;
    std::uint32_t crc = 0;
    bool failed = false;
    State state = State::Free;
};

// A deflate stream per worker, reset for each block.
class BlockCompressor {
public:
    explicit BlockCompressor(int level) {
        ok_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~BlockCompressor() {
        if (ok_) deflateEnd(&stream_);
    }
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;

    bool compress(Block& block) {
        if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
        if (block.dictionary > 0 &&
            deflateSetDictionary(&stream_, block.data.data(), static_cast<uInt>(block.dictionary)) != Z_OK)
            return false;
        const std::uint8_t* in = block.data.data() + block.dictionary;
        block.crc = static_cast<std::uint32_t>(crc32_z(0, in, block.length));
        // Room for the worst case plus the empty stored block a sync flush appends.
        block.out.resize(deflateBound(&stream_, block.length) + 64);
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(block.length);
        stream_.next_out = block.out.data();
        stream_.avail_out = static_cast<uInt>(block.out.size());
        const int rc = deflate(&stream_, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (stream_.avail_in != 0 || (block.last ? rc != Z_STREAM_END : rc != Z_OK)) return false;
        block.out_length = block.out.size() - stream_.avail_out;
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

class Pipeline {
public:
    Pipeline(int level, unsigned threads) : level_(level), blocks_(std::max(2u, threads * 3)) {
        for (auto& block : blocks_) block.data.resize(kDictionarySize + kBlockSize);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads; the caller's thread picks up the slack
            }
        }
    }
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            ready_.clear();  // after a failure nobody wants the rest
        }
        work_ready_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    Result<DeflateTotals> run(const DeflateInput& input, const DeflateOutput& output) {
        DeflateTotals totals;
        std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
        std::vector<std::uint8_t> tail;  // the last 32 KiB of input seen so far
        tail.reserve(kDictionarySize);
        std::uint64_t next_read = 0, next_write = 0;
        bool input_done = false;
        BlockCompressor own(level_);

        while (true) {
            if (!input_done && next_read - next_write < blocks_.size()) {
                Block& block = blocks_[next_read % blocks_.size()];
                std::memcpy(block.data.data(), tail.data(), tail.size());
                block.dictionary = tail.size();
                block.length = 0;
                while (block.length < kBlockSize) {
                    BRENIK_TRY(std::size_t n, input(std::span<std::uint8_t>(
                                                  block.data.data() + block.dictionary + block.length,
                                                  kBlockSize - block.length)));
                    if (n == 0) {
                        input_done = true;
                        break;
                    }
                    block.length += n;
                }
                block.last = input_done;
                totals.input_bytes += block.length;
                const std::size_t seen = block.dictionary + block.length;
                const std::size_t keep = std::min(seen, kDictionarySize);
                tail.assign(block.data.begin() + static_cast<std::ptrdiff_t>(seen - keep),
                            block.data.begin() + static_cast<std::ptrdiff_t>(seen));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    block.state = Block::State::Ready;
                    ready_.push_back(&block);
                }
                work_ready_.notify_one();
                ++next_read;
                continue;
            }
            if (next_write == next_read) break;

            Block& block = blocks_[next_write % blocks_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (workers_.empty() && block.state == Block::State::Ready) {
                    ready_.erase(std::find(ready_.begin(), ready_.end(), &block));
                    lock.unlock();
                    block.failed = !own.compress(block);
                    lock.lock();
                    block.state = Block::State::Done;
                }
                block_done_.wait(lock, [&] { return block.state == Block::State::Done; });
            }
            if (block.failed) return BrenikError::io("compression failed");
            BRENIK_CHECK(output(std::span<const std::uint8_t>(block.out.data(), block.out_length)));
            totals.output_bytes += block.out_length;
            crc = static_cast<std::uint32_t>(crc32_combine(crc, block.crc, static_cast<z_off_t>(block.length)));
            block.state = Block::State::Free;
            ++next_write;
        }
        totals.crc32 = crc;
        return totals;
    }

private:
    void work() {
        BlockCompressor compressor(level_);
        for (;;) {
            Block* block = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
                if (ready_.empty()) return;
                block = ready_.front();
                ready_.pop_front();
                block->state = Block::State::Busy;
            }
            const bool ok = compressor.compress(*block);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                block->failed = !ok;
                block->state = Block::State::Done;
            }
            block_done_.notify_all();
        }
    }

    int level_;
    std::vector<Block> blocks_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::deque<Block*> ready_;
    bool stopping_ = false;
};

}  // namespace

Result<DeflateTotals> parallel_deflate(const DeflateInput& input, const DeflateOutput& output, int level,
                                       unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    // A single core gains nothing from helper threads; the caller's thread does it all.
    Pipeline pipeline(level, threads > 1 ? threads : 0);
    return pipeline.run(input, output);
}

}  // namespace brenik::zip
