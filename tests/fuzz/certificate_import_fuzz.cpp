// libFuzzer target: any bytes as a certificate file the user imports (PEM or DER) and as
// a PKCS#12 file with a fixed password, through the certificate store the program uses,
// kept in a private folder with in-memory secrets and emptied after every input.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "certificates/certificate_store.hpp"
#include "certificates/keychain_store.hpp"
#include "certificates/pem_certificate.hpp"
#include "platform/secret_items.hpp"

namespace certs = brenik::certificates;

namespace {

// The PKCS#12 seeds are made with this password.
constexpr const char* kPassword = "fuzz";

const std::string& store_folder() {
    static const std::string folder =
        (std::filesystem::temp_directory_path() / ("certificate-fuzz-" + std::to_string(::getpid()))).string();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> content(data, data + size);
    certs::KeychainStoreConfig config;
    config.folder = store_folder();
    config.secrets = std::make_shared<brenik::platform::MemorySecretItems>();
    certs::KeychainStore store(config);

    auto der = certs::certificate_der_from_file_content(content);
    if (der.ok()) {
        (void)certs::KeychainStore::extract_detail(*der);
        (void)certs::validate_certificate_not_expired(*der);
        (void)store.import_certificate_der(*der);
    }
    (void)store.import_p12(content, brenik::Secret::from_text(kPassword));
    // What was stored is read back as a listing reads it.
    (void)store.list_certificates(certs::kUsageAny);
    (void)store.list_identities(certs::kUsageEncryption);

    std::error_code ignored;
    std::filesystem::remove_all(store_folder(), ignored);
    return 0;
}
