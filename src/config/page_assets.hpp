// The page's files, built into the executable as a Brotli-compressed table
// keyed by absolute path ("/index.html", "/assets/...").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel_vault_lib {

struct PageAsset {
    const char* path;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};

// The generated table.
std::span<const PageAsset> page_assets();

struct ServedFile {
    std::string bytes;
    std::string content_type;
};

// The decompressed file for a request path, or none when the table lacks it
// (nothing outside the table is ever served).
std::optional<ServedFile> find_page_file(std::string_view path);

// "text/html" for .html, "text/css" for .css, "text/javascript" for .js.
std::string content_type_for(std::string_view path);

}  // namespace vantorel_vault_lib
