// Drives the page's file commands from the command line, so the benchmark script can time
// them (and their peak memory) beside the command-line tool.
//   files_bench encrypt <input> <output> <cipher> <kdf> [cry|zip]   prints the generated password
//   files_bench decrypt <document> <password> <output>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_bodies.hpp"
#include "commands/encrypt_commands.hpp"

using namespace vantorel_vault_lib::commands;

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "encrypt") == 0) {
        VaultSettings settings;
        settings.cipher_algo = argv[4];
        settings.pbkdf_algo = argv[5];
        settings.encrypted_file_format = argc >= 7 ? argv[6] : "cry";
        Reply r = encrypt_commands::encrypt_file_with_settings([&] { return settings; }, argv[2], std::string(argv[3]),
                                                               std::nullopt, "PASSWORD");
        if (!r["success"].get<bool>()) {
            std::fprintf(stderr, "%s\n", r.dump().c_str());
            return 1;
        }
        std::printf("%s\n", r["password"].get<std::string>().c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "decrypt") == 0) {
        Reply r = decrypt_file(argv[2], brenik::Secret::from_text(argv[3]), std::string(argv[4]));
        if (!r["success"].get<bool>()) {
            std::fprintf(stderr, "%s\n", r.dump().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: files_bench encrypt IN OUT CIPHER KDF [cry|zip] | decrypt DOC PASSWORD OUT\n");
    return 2;
}
