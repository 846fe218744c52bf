/*
 * Moves whole files between disk and memory in binary mode, so no byte is translated. The byte and
 * string forms share one reader and one writer.
 */
#include "support/file_io.hpp"

#include <fstream>

namespace brenik::test {

// In one read, not byte by byte: quick under ThreadSanitizer too.
std::string read_file(const std::string& path) {
    // Opens at the end, so tellg() gives the size to allocate before seeking back.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened reads the same as an empty one.
    if (!in) return {};
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const std::string text = read_file(path);
    // Converts each char to unsigned: a char of -1 becomes 255.
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write_file(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void write_file(const std::string& path, std::span<const std::uint8_t> data) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void touch(const std::string& path) { write_file(path, std::string_view()); }

}  // namespace brenik::test
