// A streamed .cry sealed straight into a one-entry ZIP archive, in one pass.
//
// The entry is one raw Deflate stream: the header's room first (the header text
// compressed at level 6 and padded to the size of its stored form, so that room
// is known before the header is), then the chunk data as stored blocks (it is
// ciphertext: nothing would shrink it), then an empty final block. The local
// header's sizes and CRC are filled in at the end, and the records are those
// create_zip_archive writes. The archive is built in a temporary file beside
// zip_path and committed only when complete.
#pragma once

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/atomic_file.hpp"
#include "utils/document_sink.hpp"
#include "zip/entry_records.hpp"
#include "zip/stored_deflate.hpp"

namespace brenik::zip {

class StreamedEntrySink final : public DocumentSink {
public:
    // The document goes into zip_path under entry_name. Errors come from open()
    // and are those of create_zip_archive: Io with the text for the user.
    StreamedEntrySink(std::filesystem::path zip_path, std::string entry_name,
                      AtomicOutputFile::Placement replace = AtomicOutputFile::Replace::Overwrite);

    Status open(std::uint64_t header_size, std::uint64_t content_size, std::uint64_t pieces) override;
    void prepare_piece(std::uint64_t index, const std::uint8_t* data, std::size_t size) override;
    Status write_piece(const std::uint8_t* data, std::size_t size) override;
    Status write_header(std::string_view header) override;
    Status commit() override;
    std::uint64_t content_position() const override;

private:
    std::filesystem::path zip_path_;
    std::string entry_name_;
    AtomicOutputFile::Placement replace_;
    EntryRecord entry_;
    std::optional<AtomicOutputFile> out_;
    std::uint64_t header_size_ = 0;
    std::uint64_t local_size_ = 0;     // the local header's bytes
    std::uint64_t content_left_ = 0;   // chunk data still to come
    std::size_t block_left_ = 0;       // bytes still to come in the current stored block
    std::vector<std::uint32_t> piece_crcs_;
    std::uint64_t pieces_written_ = 0;
    std::uint32_t content_crc_ = 0;
    std::uint64_t write_position_ = 0;  // where the next block bytes go in the file
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> staging_;  // one piece laid out as blocks
    std::size_t staging_size_ = 0;
};

}  // namespace brenik::zip
