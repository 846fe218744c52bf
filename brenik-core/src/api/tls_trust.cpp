#include "api/tls_trust.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

namespace brenik::api {
namespace {

std::vector<X509*> parse_roots(const std::string& pem) {
    std::vector<X509*> roots;
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (in == nullptr) return roots;
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) roots.push_back(cert);
    BIO_free(in);
    ERR_clear_error();  // the end of the text reads as "no start line"
    return roots;
}

}  // namespace

TlsTrust::TlsTrust(std::string roots_pem) : roots_pem_(std::move(roots_pem)), roots_(parse_roots(roots_pem_)) {
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    // Sessions and name lookups only: connections are never shared, each request has its own.
    // Nothing is sent as early data: libcurl resumes a session but writes the request only
    // once the handshake is complete.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &TlsTrust::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &TlsTrust::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

TlsTrust::~TlsTrust() {
    if (share_ != nullptr) curl_share_cleanup(share_);
    for (X509* cert : roots_) X509_free(cert);
}

// The worker pool runs requests in parallel: each kind of shared data has its own lock.
void TlsTrust::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<TlsTrust*>(self)->locks_[data].lock();
}

void TlsTrust::unlock(CURL*, curl_lock_data data, void* self) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<TlsTrust*>(self)->locks_[data].unlock();
}

// Called by curl once it has set up a connection's TLS context: its store (empty, as no
// roots were named) is replaced by one holding the parsed roots. A store of its own per
// connection, so that nothing curl or OpenSSL does to one touches another.
CURLcode TlsTrust::add_roots(CURL*, void* ssl_ctx, void* self) {
    const auto* trust = static_cast<const TlsTrust*>(self);
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return CURLE_OUT_OF_MEMORY;
    for (X509* cert : trust->roots_) {
        if (X509_STORE_add_cert(store, cert) != 1) {
            X509_STORE_free(store);
            return CURLE_SSL_CACERT_BADFILE;
        }
    }
    // The flags curl sets on the store it builds from PEM text.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

bool TlsTrust::apply_to(CURL* curl) const {
    if (share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    if (roots_.empty()) return false;
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TlsTrust::add_roots) != CURLE_OK) return false;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TlsTrust*>(this));
    return true;
}

std::shared_ptr<const TlsTrust> tls_trust_for(const std::string& roots_pem) {
    static std::mutex guard;
    // Never destroyed: see the header.
    static auto* latest = new std::shared_ptr<const TlsTrust>();
    std::lock_guard<std::mutex> hold(guard);
    if (!*latest || (*latest)->roots_pem() != roots_pem) *latest = std::make_shared<const TlsTrust>(roots_pem);
    return *latest;
}

}  // namespace brenik::api
