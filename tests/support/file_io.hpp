// Whole-file reads and writes for tests (no error handling: a test checks what it reads).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenik::test {

std::string read_file(const std::string& path);
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_file(const std::string& path, std::string_view data);
void write_file(const std::string& path, std::span<const std::uint8_t> data);
inline void write_file(const std::string& path, const std::string& data) { write_file(path, std::string_view(data)); }
inline void write_file(const std::string& path, const char* data) { write_file(path, std::string_view(data)); }
inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    write_file(path, std::span<const std::uint8_t>(data));
}
// Creates an empty file (or empties an existing one).
void touch(const std::string& path);

}  // namespace brenik::test
