/*
 * Looks a request path up in the built-in table by exact comparison, unpacks the match and derives
 * its content type from the path's ending.
 */
#include "config/page_assets.hpp"

#include <brotli/decode.h>

namespace vantorel_vault_lib {

std::string content_type_for(std::string_view path) {
    auto ends_with = [&](std::string_view suffix) {
        // The length test comes first because the unsigned subtraction would wrap for a path
        // shorter than the suffix.
        return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".css")) return "text/css";
    if (ends_with(".js")) return "text/javascript";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

std::optional<ServedFile> find_page_file(std::string_view path) {
    for (const PageAsset& asset : page_assets()) {
        if (path != asset.path) continue;
        std::string bytes(asset.size, '\0');
        // Passed in as the buffer's capacity and set by the decoder to the bytes written; a count
        // other than the recorded size is treated as a failure.
        size_t decoded = bytes.size();
        if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                    reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
            decoded != asset.size)
            return std::nullopt;
        return ServedFile{std::move(bytes), content_type_for(path)};
    }
    return std::nullopt;
}

}  // namespace vantorel_vault_lib
