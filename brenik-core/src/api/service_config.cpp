/*
 * Fills the record that tells the client which service to call and which extra root to trust,
 * first from the build's settings and then, in a testing build, from the environment.
 */
#include "api/service_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "api/service_settings.hpp"

namespace brenik::api {
ServiceConfig service_config_for(std::string api_base_url, std::string token_secret_service,
                                 std::string client_kind) {
    ServiceConfig config;
    // Built before the move on the next line, which leaves api_base_url with unspecified contents.
    config.protected_api_base_url = api_base_url + "/protected";
    config.api_base_url = std::move(api_base_url);
    config.token_secret_service = std::move(token_secret_service);
    config.client_kind = std::move(client_kind);
    return config;
}

ServiceConfig build_service_config() {
    ServiceConfig config = service_config_for(build_settings::kApiBaseUrl, build_settings::kTokenSecretService,
                                              build_settings::kClientKind);
    if constexpr (build_settings::kServiceTesting) {
        if (const char* url = std::getenv("BRENIK_TEST_SERVICE_URL")) {
            std::string base = url;
            if (base.rfind("https://", 0) == 0 && base.ends_with("/auth/api")) {
                // This replaces the whole record, extra_root_pem included, so the root has to be
                // read after it.
                config = service_config_for(base, config.token_secret_service, config.client_kind);
            }
        }
        if (const char* root = std::getenv("BRENIK_TEST_SERVICE_ROOT")) {
            std::ifstream in(root, std::ios::binary);
            std::ostringstream pem;
            pem << in.rdbuf();
            // A file that cannot be opened leaves this text empty.
            config.extra_root_pem = pem.str();
        }
    }
    return config;
}

}  // namespace brenik::api
