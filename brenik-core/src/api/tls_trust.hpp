// What the service client's connections share: the trusted roots, parsed once, and one
// cache of TLS sessions. A connection of its own per request stays (nothing is ever sent
// twice), but it resumes the session of an earlier one instead of a full handshake, and no
// connection parses the ~140 roots again (tens of milliseconds each time).
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct x509_st X509;

namespace brenik::api {

class TlsTrust {
public:
    explicit TlsTrust(std::string roots_pem);
    ~TlsTrust();
    TlsTrust(const TlsTrust&) = delete;
    TlsTrust& operator=(const TlsTrust&) = delete;

    const std::string& roots_pem() const { return roots_pem_; }
    std::size_t root_count() const { return roots_.size(); }

    // Joins `curl` to the shared sessions and gives each of its TLS connections the parsed
    // roots. False when the TLS library takes no context callback or no root was read:
    // the caller then hands curl the PEM text itself.
    bool apply_to(CURL* curl) const;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    static CURLcode add_roots(CURL*, void* ssl_ctx, void* self);

    std::string roots_pem_;
    std::vector<X509*> roots_;
    CURLSH* share_ = nullptr;
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// The shared state for these roots. Clients that trust other roots get another one, so a
// session is only ever resumed under the roots that verified it. The latest one lives as
// long as the process: a thread may still be in a request while the program exits.
std::shared_ptr<const TlsTrust> tls_trust_for(const std::string& roots_pem);

}  // namespace brenik::api
