// Seals or opens one file with the streaming engine and prints the throughput.
//   document_stream_bench seal <aes|chacha> <plain> <cry>
//   document_stream_bench open <aes|chacha> <cry> <plain-out> [exact|by-tag]
// The key is fixed: this measures the engine, not the key derivation.
// CIPHER_WORKERS=n in the environment sets the number of cipher workers (default: the engine's choice).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/document_stream.hpp"
#include "models/header_writer.hpp"
#include "utils/base64.hpp"

using namespace brenik;
using namespace brenik::crypto;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s seal|open aes|chacha <in> <out> [exact|by-tag]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const Cipher cipher = std::strcmp(argv[2], "chacha") == 0 ? Cipher::ChaCha20Poly1305 : Cipher::AesGcm;
    const Bytes key(32, 0x42);
    StreamTuning tuning;
    if (const char* workers = std::getenv("CIPHER_WORKERS")) tuning.cipher_workers = std::strtoul(workers, nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    if (mode == "seal") {
        auto in = InputFile::open(argv[3]);
        if (!in.ok()) {
            std::fprintf(stderr, "%s\n", in.error().display().c_str());
            return 1;
        }
        HeaderFields fields;
        fields.cipher_algo = std::string(cipher_name(cipher));
        fields.encryption_mode = std::string(MODE_PASSWORD);
        fields.file_name = "bench.bin";
        fields.pbkdf = pbkdf_config_for(KDF_NAME_ARGON2ID);
        fields.salt = base64_encode(Bytes(16, 0));
        const SealOutcome o = seal_document(*in, key, cipher, fields, argv[4], AtomicOutputFile::Replace::Overwrite, tuning);
        if (!o.ok()) {
            std::fprintf(stderr, "seal failed: %s\n", o.failure->error.debug_form().c_str());
            return 1;
        }
        bytes = o.plaintext_size;
    } else {
        auto doc = BrenikDoc::from_file(argv[3]);
        if (!doc.ok()) {
            std::fprintf(stderr, "header: %s\n", doc.error().debug_form().c_str());
            return 1;
        }
        const ChunkRule rule = argc > 5 && std::strcmp(argv[5], "exact") == 0 ? ChunkRule::ExactData
                                                                              : ChunkRule::TagByTag;
        const OpenOutcome o = open_document(argv[3], *doc, key, rule, argv[4], AtomicOutputFile::Replace::Overwrite, tuning);
        if (!o.ok()) {
            std::fprintf(stderr, "open failed: %s\n", o.failure->error.debug_form().c_str());
            return 1;
        }
        bytes = o.plaintext_size;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %s %llu bytes %.3f s %.1f MB/s\n", mode.c_str(), argv[2],
                static_cast<unsigned long long>(bytes), seconds, bytes / seconds / 1e6);
    return 0;
}
