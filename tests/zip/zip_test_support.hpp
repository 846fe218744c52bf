// Shared helpers of the ZIP tests: payloads, raw deflate, and a builder for archives with
// exactly the (possibly hostile) records a case needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/file_io.hpp"
#include "support/processes.hpp"


namespace ziptest {

// Text, random bytes, a run of zeros, and a 40 KiB block repeated 40 KiB later: enough to
// exercise long matches, far distances (past 32 KiB) and incompressible stretches. It opens
// as a .cry does, so that extraction takes it as one.
inline std::string mixed_payload(std::size_t scale = 1) {
    std::mt19937 rng(42);
    std::string out = "{\"stands for\": \"a .cry header\"}\n";
    for (std::size_t round = 0; round < scale; ++round) {
        for (int i = 0; i < 2000; ++i) out += "line " + std::to_string(i * 7919 % 1000) + " of the .cry header\n";
        std::string random(40 * 1024, '\0');
        for (auto& c : random) c = static_cast<char>(rng());
        out += random;
        out += random;
        out += std::string(100000, '\0');
        out += random.substr(0, 5000);
    }
    return out;
}

inline std::string raw_deflate(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

inline std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Builds archives record by record, so each case can lie exactly where it wants to.
class ZipBuilder {
public:
    struct Entry {
        std::string name;
        std::string stored;  // the bytes after the local header
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint32_t crc = 0;
        std::uint64_t uncompressed = 0;
        std::uint16_t made_by = 3 << 8 | 20;
        std::uint32_t external = 0100644u << 16;
        bool zip64 = false;  // sizes and offset through the ZIP64 extra field
    };

    // An entry with the true size and CRC of content, compressed with method 0 or 8.
    static Entry file(const std::string& name, const std::string& content, std::uint16_t method = 8) {
        Entry e;
        e.name = name;
        e.method = method;
        e.stored = method == 8 ? raw_deflate(content) : content;
        e.crc = crc_of(content);
        e.uncompressed = content.size();
        return e;
    }

    ZipBuilder& add(Entry e) {
        entries_.push_back(std::move(e));
        return *this;
    }
    ZipBuilder& prefix(std::string bytes) {
        prefix_ = std::move(bytes);
        return *this;
    }

    std::string build() const {
        std::string out = prefix_;
        std::string cd;
        bool any_zip64 = false;
        for (const auto& e : entries_) {
            const std::uint64_t offset = out.size() - prefix_.size();
            any_zip64 |= e.zip64;
            std::string extra;
            if (e.zip64) {
                put16(extra, 1);
                put16(extra, 16);
                put64(extra, e.uncompressed);
                put64(extra, e.stored.size());
            }
            put32(out, 0x04034b50);
            put16(out, e.zip64 ? 45 : 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, e.crc);
            put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.stored.size()));
            put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.uncompressed));
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, static_cast<std::uint32_t>(extra.size()));
            out += e.name + extra + e.stored;

            std::string cextra = extra;
            if (e.zip64) {
                cextra.clear();
                put16(cextra, 1);
                put16(cextra, 24);
                put64(cextra, e.uncompressed);
                put64(cextra, e.stored.size());
                put64(cextra, offset);
            }
            put32(cd, 0x02014b50);
            put16(cd, e.made_by);
            put16(cd, e.zip64 ? 45 : 20);
            put16(cd, e.flags);
            put16(cd, e.method);
            put32(cd, 0);
            put32(cd, e.crc);
            put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.stored.size()));
            put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.uncompressed));
            put16(cd, static_cast<std::uint32_t>(e.name.size()));
            put16(cd, static_cast<std::uint32_t>(cextra.size()));
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, e.external);
            put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
            cd += e.name + cextra;
        }
        const std::uint64_t cd_offset = out.size() - prefix_.size();
        out += cd;
        if (any_zip64) {
            const std::uint64_t record_offset = out.size() - prefix_.size();
            put32(out, 0x06064b50);
            put64(out, 44);
            put16(out, 45);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            put64(out, entries_.size());
            put64(out, entries_.size());
            put64(out, cd.size());
            put64(out, cd_offset);
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, record_offset);
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, any_zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
        put16(out, any_zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
        put32(out, any_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd.size()));
        put32(out, any_zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
        put16(out, 0);
        return out;
    }

private:
    static void put16(std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }
    static void put64(std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    }

    std::string prefix_;
    std::vector<Entry> entries_;
};

// dir/doc.cry packed by the tools here in every method the reader takes but Copy: Zstandard
// (the zstd tool's output in our own records; no archiver here writes it), then 7-Zip's
// Deflate, Deflate64, BZip2, LZMA and XZ, at their strongest. The archives' names, in dir.
inline std::vector<std::string> pack_in_every_method(const std::filesystem::path& dir) {
    using brenik::test::run_shell;
    using brenik::test::shell_quote;
    const std::string in_dir = "cd " + shell_quote(dir.string()) + " && ";
    std::vector<std::string> names = {"zstd.zip"};
    if (run_shell(in_dir + "zstd -q -19 -f -c doc.cry > doc.zst") != 0) return {};
    auto zstd = ZipBuilder::file("doc.cry", brenik::test::read_file(dir / "doc.cry"), 0);
    zstd.method = 93;
    zstd.stored = brenik::test::read_file(dir / "doc.zst");
    brenik::test::write_file(dir / "zstd.zip", ZipBuilder().add(zstd).build());
    for (const char* method : {"Deflate", "Deflate64", "BZip2", "LZMA", "XZ"}) {
        const std::string name = std::string(method) + ".zip";
        if (run_shell(in_dir + "rm -f " + name + " && 7zz a -tzip -mx=9 -mm=" + method + " " + name + " doc.cry") != 0)
            return {};
        names.push_back(name);
    }
    return names;
}

// A Deflate entry of `size` zero bytes that costs little to build and to store: one MiB
// compressed and fully flushed (so each copy stands alone) is repeated. 4 GB take 4 MB.
inline ZipBuilder::Entry deflated_zeros(const std::string& name, std::uint64_t size) {
    constexpr std::size_t kMiB = 1 << 20;
    const std::string zeros(kMiB, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    auto compress = [&](std::size_t length, int flush) {
        std::string out(deflateBound(&z, length) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(length);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::uint64_t whole = size / kMiB;
    const std::size_t rest = static_cast<std::size_t>(size % kMiB);
    const std::string unit = compress(kMiB, Z_FULL_FLUSH);
    ZipBuilder::Entry e;
    e.name = name;
    e.method = 8;
    e.uncompressed = size;
    e.stored.reserve(unit.size() * whole + 64);
    for (std::uint64_t i = 0; i < whole; ++i) e.stored += unit;
    e.stored += compress(rest, Z_FINISH);
    deflateEnd(&z);
    const uLong mib_crc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
    uLong crc = 0;
    for (std::uint64_t i = 0; i < whole; ++i) crc = crc32_combine(crc, mib_crc, kMiB);
    crc = crc32_combine(crc, crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), rest), static_cast<z_off_t>(rest));
    e.crc = static_cast<std::uint32_t>(crc);
    return e;
}

}  // namespace ziptest
