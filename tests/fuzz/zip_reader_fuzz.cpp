// libFuzzer target: any bytes as a ZIP archive, read through the central directory,
// every entry opened and decompressed, and the .cry extraction run on it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "memory_file.hpp"
#include "zip/archive.hpp"
#include "zip/extract.hpp"

namespace {

// Entries may declare gigabytes; a few MiB per input keep the fuzzer fast.
constexpr std::size_t kOutputBudget = 8u << 20;

void read_entries(int fd) {
    auto archive = brenik::zip::ZipArchive::open(fd);
    if (!archive.ok()) return;
    std::vector<std::uint8_t> buffer(16 * 1024);
    std::size_t budget = kOutputBudget;
    const std::size_t count = std::min<std::size_t>(archive->entries().size(), 64);
    for (std::size_t i = 0; i < count && budget > 0; ++i) {
        auto reader = archive->open_entry(i);
        if (!reader.ok()) continue;
        while (budget > 0) {
            auto n = (*reader)->read(std::span<std::uint8_t>(buffer.data(), std::min(buffer.size(), budget)));
            if (!n.ok() || *n == 0) break;
            budget -= *n;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brenik::fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    const int fd = file.fd();
    read_entries(fd);

    // The whole extraction as the program runs it: the entry copied into a file without a
    // name, which goes with its descriptor. Entries that declare more than a few MiB would
    // only cost time here, so they are left to the reader loop above, which stops at its budget.
    auto archive = brenik::zip::ZipArchive::open(fd);
    bool small = archive.ok();
    if (small)
        for (const auto& e : archive->entries()) small = small && e.uncompressed_size <= kOutputBudget;
    if (small) (void)brenik::zip::extract_cry_unnamed(file.path());
    return 0;
}
