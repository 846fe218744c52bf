// Sources of compressed bytes handed to the decompressors, one chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/result.hpp"

namespace brenik::zip {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next chunk; an empty span means the source is exhausted.
    virtual Result<std::span<const std::uint8_t>> next() = 0;
};

// A byte range of an open file, read with pread through a small buffer.
class FileSection final : public ByteSource {
public:
    FileSection(int fd, std::uint64_t offset, std::uint64_t length, std::size_t buffer_size = 64 * 1024);
    Result<std::span<const std::uint8_t>> next() override;

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t remaining_;
    std::vector<std::uint8_t> buffer_;
};

// Reads exactly size bytes at offset; a short file gives "failed to fill whole buffer".
Status read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t size);

}  // namespace brenik::zip
