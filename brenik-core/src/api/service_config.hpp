// Where the account and transfer service lives and how its client behaves: one record the
// commands receive, filled from the build's settings (tests fill it to reach a stand-in).
#pragma once

#include <string>

namespace brenik::api {

struct ServiceConfig {
    std::string api_base_url;            // public calls: https://host/.../auth/api
    std::string protected_api_base_url;  // api_base_url + "/protected"
    std::string token_secret_service;    // secret-store service of the token item
    std::string client_kind;             // sent as `platform` when creating an account
    // One more trusted root (PEM) beside the built-in ones. Empty in a release build: only
    // tests and test builds fill it, so they can trust a stand-in made at test time.
    std::string extra_root_pem;
    long connect_timeout_seconds = 30;  // name resolution, TCP and TLS set-up
    long stall_timeout_seconds = 60;    // no byte moving in either direction for this long
    // The whole exchange, reply included, beyond the time its body needs at the slowest
    // sending rate we wait for (kSlowestSendBytesPerSecond): a peer or a network that
    // trickles bytes cannot hold a command for ever.
    long reply_timeout_seconds = 120;
};

// The record for `api_base_url`, with the protected base derived from it.
ServiceConfig service_config_for(std::string api_base_url, std::string token_secret_service,
                                 std::string client_kind);

// The build's settings. In a build made with the service testing switch, the environment may
// name a stand-in (BRENIK_TEST_SERVICE_URL, an https base ending "/auth/api") and one extra
// root (BRENIK_TEST_SERVICE_ROOT, a PEM file); a release build has no such way in.
ServiceConfig build_service_config();

}  // namespace brenik::api
