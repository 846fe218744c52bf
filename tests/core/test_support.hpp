// Small helpers shared by the core tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "utils/bytes.hpp"

namespace brenik::test {

// Reads two digits per byte; an odd last digit is dropped, so "abc" gives the single byte ab.
inline Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// High half first, always two lowercase digits per byte: 10 becomes "0a".
inline std::string to_hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reproducible filler (xorshift64*), quick even in unoptimised sanitizer builds.
inline Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
    // An all-zero state would yield zeros forever. The 32-bit seed cannot cancel the constant's
    // upper half, so the state never starts at zero.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    Bytes out(size);
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::uint8_t word[8];
        // Shifting fixes the byte order, so the filler is the same on every machine.
        for (std::size_t k = 0; k < 8; ++k) word[k] = static_cast<std::uint8_t>(v >> (8 * k));
        // The last word may be cut: for size 10 the second round copies two bytes.
        std::memcpy(out.data() + i, word, std::min<std::size_t>(8, size - i));
    }
    return out;
}

// Replaces whatever the file held before.
inline void write_file(const std::string& path, std::string_view data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void write_file(const std::string& path, ByteView data) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// In one read, not byte by byte: quick under ThreadSanitizer too.
inline std::string read_file(const std::string& path) {
    // Opened at the end, so that tellg gives the size to allocate before the read.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened reads as empty text, just like an empty one.
    if (!f) return {};
    std::string data(static_cast<std::size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brenik-core-test-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, hence the writable pattern.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw for file system errors, which matters in a
        // destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace brenik::test
