// Drives the ZIP extraction and packing for bench/zip_bench.sh:
//   zip_bench extract <archive.zip> <destination folder>
//   zip_bench pack <file.cry> <archive.zip> [threads]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zip/extract.hpp"
#include "zip/writer.hpp"

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "extract") {
        auto path = brenik::zip::extract_cry_from_zip(argv[2], argv[3]);
        if (!path.ok()) {
            std::fprintf(stderr, "%s\n", path.error().debug_form().c_str());
            return 1;
        }
        std::printf("%s\n", path->c_str());
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "pack") {
        const unsigned threads = argc >= 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
        auto status = brenik::zip::create_zip_archive(argv[2], argv[3], threads);
        if (!status.ok()) {
            std::fprintf(stderr, "%s\n", status.error().debug_form().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: zip_bench extract <zip> <dest> | pack <cry> <zip> [threads]\n");
    return 2;
}
