// Where the streaming engine writes a streamed document: the content (the chunk
// data) first, in order, then the header, whose length is known from the start
// and which goes in front of the content. A plain file sink writes the bytes as
// they are; an archive sink can wrap them on the way (see zip/streamed_entry_sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/result.hpp"

namespace brenik {

class DocumentSink {
public:
    virtual ~DocumentSink() = default;

    // Once, before anything else: the header will be header_size bytes and the
    // content content_size bytes, handed over in `pieces` pieces.
    virtual Status open(std::uint64_t header_size, std::uint64_t content_size, std::uint64_t pieces) = 0;
    // On the cipher workers, possibly several at once, for each finished piece
    // before it is written: room for per-piece work that should not slow the
    // single writer. The bytes must not be changed.
    virtual void prepare_piece(std::uint64_t index, const std::uint8_t* data, std::size_t size) {
        (void)index, (void)data, (void)size;
    }
    // Each piece in order, on one thread.
    virtual Status write_piece(const std::uint8_t* data, std::size_t size) = 0;
    // The header, once all the content is written.
    virtual Status write_header(std::string_view header) = 0;
    // Puts the finished document in place; until then nothing shows under its name.
    virtual Status commit() = 0;
    // The offset in the output file where the first piece goes (buffers are
    // aligned for it).
    virtual std::uint64_t content_position() const = 0;
};

}  // namespace brenik
