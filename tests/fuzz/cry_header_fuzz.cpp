// libFuzzer target: any bytes as a .cry document's header. The strict reader reads them
// as header text; from_file runs the header-end scan and reads what it finds; and the
// scan over a source that returns short reads must find the same end as over the file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "memory_file.hpp"
#include "models/brenik_doc.hpp"

namespace {

// Hands out the input in reads of 1 to 13 bytes, so the scan's buffer edges fall everywhere.
class ShortReads : public brenik::HeaderSource {
public:
    ShortReads(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    brenik::Status rewind() override {
        position_ = 0;
        return {};
    }
    brenik::Result<std::size_t> read(void* buffer, std::size_t size) override {
        const std::size_t step = 1 + (position_ * 7 + size_) % 13;
        const std::size_t n = std::min({size, step, size_ - position_});
        if (n > 0) std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)brenik::BrenikDoc::from_json(std::string_view(reinterpret_cast<const char*>(data), size));

    brenik::fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    (void)brenik::BrenikDoc::from_file(file.path());

    auto whole = brenik::BrenikDoc::find_json_end_offset(file.fd());
    ShortReads pieces(data, size);
    auto pieced = brenik::BrenikDoc::find_json_end_offset(pieces);
    if (whole.ok() != pieced.ok() || (whole.ok() && *whole != *pieced)) std::abort();
    return 0;
}
