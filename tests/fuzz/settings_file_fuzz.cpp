// libFuzzer target: any bytes as "settings.json", loaded by the settings store and read
// into the user's settings as get_settings reads them. The data folder and the certificate
// store point at a private folder, so an identity check never reaches the user's keyring.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "certificates/certificate_store.hpp"
#include "certificates/keychain_store.hpp"
#include "commands/commands.hpp"
#include "commands/settings_store.hpp"
#include "config/application_context.hpp"
#include "platform/secret_items.hpp"

namespace certs = brenik::certificates;
namespace commands = vantorel_vault_lib::commands;

namespace {

const std::string& scratch_folder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("settings-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        certs::set_store_factory([folder = (path / "certificates").string()]()
                                     -> brenik::Result<std::unique_ptr<certs::CertificateStore>> {
            certs::KeychainStoreConfig config;
            config.folder = folder;
            config.secrets = std::make_shared<brenik::platform::MemorySecretItems>();
            return std::unique_ptr<certs::CertificateStore>(std::make_unique<certs::KeychainStore>(config));
        });
        return path.string();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_folder() + "/" + vantorel_vault_lib::kSettingsFileName;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto store = std::make_shared<commands::SettingsStore>(path);
    (void)commands::commands::read_settings(store);
    return 0;
}
