#include "zip/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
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
    std::size_t text_prefix = 0;  // bytes at the start to compress whatever they look like
    bool last = false;
    std::vector<std::uint8_t> out;
    std::size_t out_length = 0;
    std::uint32_t crc = 0;
    bool failed = false;
    State state = State::Free;
};

// Stretches of a block are judged by the spread of their byte values: ciphertext
// (the chunk data of a streamed .cry) is indistinguishable from random and no
// matcher can shrink it, while text (the header, the Base64 of a whole-form
// document) uses a few dozen byte values and compresses. Random 4 KiB measure
// about 7.95 bits per byte, Base64 at most 6.
constexpr std::size_t kSegment = 4096;
constexpr double kRandomBitsPerByte = 7.8;
constexpr std::size_t kStoredMax = 65535;  // the most one stored Deflate block holds

// c * log2(c) for every count a segment can hold.
const std::array<float, kSegment + 1>& count_bits() {
    static const auto table = [] {
        std::array<float, kSegment + 1> t{};
        for (std::size_t c = 2; c <= kSegment; ++c) t[c] = static_cast<float>(c * std::log2(static_cast<double>(c)));
        return t;
    }();
    return table;
}

bool looks_random(const std::uint8_t* data, std::size_t size) {
    if (size < 1024) return false;  // too little to tell; the matcher costs little here
    // Four tables, so that runs of one byte value do not wait on one counter.
    std::uint32_t counts[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][data[i]];
    const auto& bits = count_bits();
    double sum = 0;  // sum of c * log2(c)
    for (std::size_t v = 0; v < 256; ++v) sum += bits[counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v]];
    const double n = static_cast<double>(size);
    return std::log2(n) - sum / n >= kRandomBitsPerByte;
}

// Appends `size` bytes as stored Deflate blocks starting on a byte boundary; the
// last of them final when `final`.
std::size_t put_stored(std::uint8_t* out, const std::uint8_t* data, std::size_t size, bool final) {
    std::size_t written = 0;
    do {
        const std::size_t n = std::min(size, kStoredMax);
        size -= n;
        out[written++] = (final && size == 0) ? 1 : 0;  // BFINAL, BTYPE 00, then padding to the byte
        out[written++] = static_cast<std::uint8_t>(n & 0xFF);
        out[written++] = static_cast<std::uint8_t>(n >> 8);
        out[written++] = static_cast<std::uint8_t>(~n & 0xFF);
        out[written++] = static_cast<std::uint8_t>((~n >> 8) & 0xFF);
        std::memcpy(out + written, data, n);
        written += n;
        data += n;
    } while (size > 0);
    return written;
}

// A deflate stream per worker, reset for each stretch it compresses.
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

    // The block's input as Deflate blocks that end on a byte boundary: stretches
    // that look random go out stored without running the matcher, the others
    // compressed, each primed with the 32 KiB of input before it.
    bool compress(Block& block) {
        const std::uint8_t* in = block.data.data() + block.dictionary;
        block.crc = static_cast<std::uint32_t>(crc32_z(0, in, block.length));
        struct Stretch {
            std::size_t begin, end;
            bool stored;
        };
        std::vector<Stretch> stretches;
        std::size_t room = 0;
        for (std::size_t pos = 0; pos < block.length; pos += kSegment) {
            const std::size_t end = std::min(block.length, pos + kSegment);
            const bool stored = pos >= block.text_prefix && looks_random(in + pos, end - pos);
            if (!stretches.empty() && stretches.back().stored == stored) {
                stretches.back().end = end;
            } else {
                stretches.push_back({pos, end, stored});
            }
        }
        if (stretches.empty()) stretches.push_back({0, 0, false});  // an empty last block still ends the stream
        for (const Stretch& s : stretches) {
            const std::size_t len = s.end - s.begin;
            // Worst cases, with the empty stored block a sync flush appends.
            room += s.stored ? len + 5 * (len / kStoredMax + 1) : deflateBound(&stream_, len) + 64;
        }
        block.out.resize(room);
        block.out_length = 0;
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const Stretch& s = stretches[i];
            const bool final = block.last && i + 1 == stretches.size();
            if (s.stored) {
                block.out_length += put_stored(block.out.data() + block.out_length, in + s.begin, s.end - s.begin, final);
            } else if (!deflate_stretch(block, s.begin, s.end, final)) {
                return false;
            }
        }
        return true;
    }

private:
    bool deflate_stretch(Block& block, std::size_t begin, std::size_t end, bool final) {
        if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
        const std::size_t dictionary = std::min(kDictionarySize, block.dictionary + begin);
        const std::uint8_t* in = block.data.data() + block.dictionary + begin;
        if (dictionary > 0 && deflateSetDictionary(&stream_, in - dictionary, static_cast<uInt>(dictionary)) != Z_OK)
            return false;
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(end - begin);
        stream_.next_out = block.out.data() + block.out_length;
        stream_.avail_out = static_cast<uInt>(block.out.size() - block.out_length);
        const int rc = deflate(&stream_, final ? Z_FINISH : Z_SYNC_FLUSH);
        if (stream_.avail_in != 0 || (final ? rc != Z_STREAM_END : rc != Z_OK)) return false;
        block.out_length = block.out.size() - stream_.avail_out;
        return true;
    }

    z_stream stream_{};
    bool ok_ = false;
};

class Pipeline {
public:
    Pipeline(int level, unsigned threads, std::uint64_t text_prefix)
        : level_(level), text_prefix_(text_prefix), blocks_(std::max(2u, threads * 3)) {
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
                block.text_prefix = static_cast<std::size_t>(
                    std::min<std::uint64_t>(text_prefix_ - std::min(text_prefix_, totals.input_bytes), kBlockSize));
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
    std::uint64_t text_prefix_;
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
                                       unsigned threads, std::uint64_t text_prefix) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    // A single core gains nothing from helper threads; the caller's thread does it all.
    Pipeline pipeline(level, threads > 1 ? threads : 0, text_prefix);
    return pipeline.run(input, output);
}

}  // namespace brenik::zip
