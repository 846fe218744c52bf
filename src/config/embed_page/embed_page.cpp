// Build-time tool: compresses every file of a page build folder with Brotli and
// writes a C++ source holding the table the shell serves the page from.
// Usage: embed_page <build folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: embed_page <build folder> <output .cpp>\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "embed_page: no files under %s\n", argv[1]);
        return 1;
    }

    std::string out =
        "// Generated at build time from the page's build output. Do not edit.\n"
        "#include \"config/page_assets.hpp\"\n\n"
        "namespace vantorel_vault_lib {\nnamespace {\n";
    std::string entries;
    int index = 0;
    for (const auto& file : files) {
        const std::string data = read_all(file);
        std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(data.size()) + 64);
        size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                   reinterpret_cast<const uint8_t*>(data.data()), &packed_size, packed.data())) {
            std::fprintf(stderr, "embed_page: compressing %s failed\n", file.c_str());
            return 1;
        }
        out += "const unsigned char file_" + std::to_string(index) + "[] = {";
        for (size_t i = 0; i < packed_size; ++i) {
            if (i % 24 == 0) out += "\n";
            out += std::to_string(packed[i]) + ",";
        }
        out += "\n};\n";
        const std::string key = std::string("/").append(fs::relative(file, root).generic_string());
        entries += "    {\"" + key + "\", file_" + std::to_string(index) + ", " + std::to_string(packed_size) + ", " +
                   std::to_string(data.size()) + "},\n";
        ++index;
    }
    out += "const PageAsset assets[] = {\n" + entries + "};\n}  // namespace\n\n";
    out += "std::span<const PageAsset> page_assets() { return assets; }\n\n}  // namespace vantorel_vault_lib\n";

    const fs::path target = argv[2];
    if (fs::exists(target) && read_all(target) == out) return 0;  // keep the timestamp: no rebuild
    std::ofstream o(target, std::ios::binary | std::ios::trunc);
    o << out;
    return o ? 0 : 1;
}
