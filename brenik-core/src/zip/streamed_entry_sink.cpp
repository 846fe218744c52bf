#include "zip/streamed_entry_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/fd_io.hpp"

namespace brenik::zip {
namespace {

// The empty final block that ends the Deflate stream.
constexpr std::uint8_t kFinalBlock[kStoredBlockHeader] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

constexpr std::uint64_t kPage = 4096;

std::uint32_t crc_of(const void* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
}

}  // namespace

StreamedEntrySink::StreamedEntrySink(std::filesystem::path zip_path, std::string entry_name,
                                     AtomicOutputFile::Placement replace)
    : zip_path_(std::move(zip_path)), entry_name_(std::move(entry_name)), replace_(replace) {}

Status StreamedEntrySink::open(std::uint64_t header_size, std::uint64_t content_size, std::uint64_t pieces) {
    struct stat st{};
    // A folder in the way fails now, as it would at the final rename.
    if (::stat(zip_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);
    BRENIK_TRY(entry_, new_entry(entry_name_));
    const std::string placeholder = local_header(entry_);
    local_size_ = placeholder.size();
    const std::uint64_t deflated = stored_size(header_size) + stored_size(content_size) + kStoredBlockHeader;
    if (header_size + content_size > kMax32 || deflated > kMax32 - local_size_) return BrenikError::io(kTooLarge);

    BRENIK_TRY(AtomicOutputFile out, AtomicOutputFile::create(zip_path_.string(), replace_.accept));
    BRENIK_CHECK(write_all(out.fd(), placeholder.data(), placeholder.size()));
    // The header's room is filled in last, once the header is known.
    if (::lseek(out.fd(), static_cast<off_t>(local_size_ + stored_size(header_size)), SEEK_SET) < 0) {
        return BrenikError::from_errno(errno);
    }
    reserve_space(out.fd(), local_size_ + deflated + 256);
    out_.emplace(std::move(out));
    write_position_ = local_size_ + stored_size(header_size);
    entry_.uncompressed = static_cast<std::uint32_t>(header_size + content_size);
    entry_.compressed = static_cast<std::uint32_t>(deflated);
    header_size_ = header_size;
    content_left_ = content_size;
    piece_crcs_.assign(pieces, 0);
    return {};
}

void StreamedEntrySink::prepare_piece(std::uint64_t index, const std::uint8_t* data, std::size_t size) {
    // The CRC costs about as much as the copy into the file: it runs on the cipher
    // workers, and the writer only combines the pieces' values.
    if (index < piece_crcs_.size()) piece_crcs_[index] = crc_of(data, size);
}

Status StreamedEntrySink::write_piece(const std::uint8_t* data, std::size_t size) {
    if (size > content_left_ || pieces_written_ >= piece_crcs_.size()) {
        return BrenikError::io("the document grew past its announced size");
    }
    content_crc_ = static_cast<std::uint32_t>(
        crc32_combine(content_crc_, piece_crcs_[pieces_written_++], static_cast<z_off_t>(size)));
    // The blocks are laid out in a staging buffer that sits at the same place
    // within a page as the file position: the kernel copies from user memory
    // into the page cache several times more slowly on some CPUs when the two
    // are shifted, and the 5-byte block headers would shift them a little more
    // with every block.
    const std::size_t in_page = static_cast<std::size_t>(write_position_ % kPage);
    const std::size_t need = in_page + size + (size / kStoredBlockMax + 2) * kStoredBlockHeader;
    if (staging_size_ < need) {
        staging_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, (need + kPage - 1) / kPage * kPage)));
        if (!staging_) return BrenikError::from_errno(ENOMEM);
        staging_size_ = (need + kPage - 1) / kPage * kPage;
    }
    std::uint8_t* out = staging_.get() + in_page;
    std::size_t pos = 0;
    while (pos < size) {
        if (block_left_ == 0) {  // blocks follow the whole content, not the pieces
            block_left_ = static_cast<std::size_t>(std::min<std::uint64_t>(kStoredBlockMax, content_left_));
            put_stored_header(out, block_left_, false);
            out += kStoredBlockHeader;
        }
        const std::size_t len = std::min(block_left_, size - pos);
        std::memcpy(out, data + pos, len);
        out += len;
        pos += len;
        block_left_ -= len;
        content_left_ -= len;
    }
    const std::size_t bytes = static_cast<std::size_t>(out - (staging_.get() + in_page));
    write_position_ += bytes;
    return write_all(out_->fd(), staging_.get() + in_page, bytes);
}

Status StreamedEntrySink::write_header(std::string_view header) {
    if (header.size() != header_size_ || content_left_ != 0) {
        return BrenikError::io("the document does not match its announced size");
    }
    const std::string region = fixed_size_text_blocks(header);
    BRENIK_CHECK(pwrite_all(out_->fd(), region.data(), region.size(), local_size_));
    const std::uint64_t content_size = entry_.uncompressed - header_size_;
    entry_.crc = static_cast<std::uint32_t>(
        crc32_combine(crc_of(header.data(), header.size()), content_crc_, static_cast<z_off_t>(content_size)));
    std::string tail(reinterpret_cast<const char*>(kFinalBlock), kStoredBlockHeader);
    tail += central_directory(entry_, static_cast<std::uint32_t>(local_size_ + entry_.compressed));
    BRENIK_CHECK(write_all(out_->fd(), tail.data(), tail.size()));
    const std::string header_record = local_header(entry_);
    return pwrite_all(out_->fd(), header_record.data(), header_record.size(), 0);
}

Status StreamedEntrySink::commit() { return out_->commit(replace_); }

std::uint64_t StreamedEntrySink::content_position() const {
    return local_size_ + stored_size(header_size_) + kStoredBlockHeader;
}

}  // namespace brenik::zip
