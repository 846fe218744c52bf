// One HTTPS client for one command: libcurl with fixed settings. TLS 1.2 or 1.3 checked
// against the built-in roots (peer and host always verified), HTTP/1.1 only, up to 10
// redirects and only to https, proxies from the environment, Accept "*/*" and no
// User-Agent, no cookies, a connect timeout, a stall timeout and a time limit for the whole
// exchange that grows with the request body (a slow large upload still finishes). Each
// request has a connection of its own (Connection: close), so none is ever sent twice; the
// connection resumes the TLS session of an earlier one and takes the roots parsed once
// (api/tls_trust.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/service_config.hpp"

namespace brenik::api {

// Reply bodies are read up to this size; a longer one counts as unreadable.
inline constexpr std::size_t kMaxReplyBody = 4 * 1024 * 1024;
// A request body is given this long per this many bytes on top of the reply allowance
// (ServiceConfig::reply_timeout_seconds): a 5 MiB upload may take ten minutes more.
inline constexpr long kSlowestSendBytesPerSecond = 8 * 1024;

struct HttpRequest {
    std::string method = "POST";  // "POST" or "GET"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::vector<std::string_view> body;                        // pieces sent one after the other
};

struct HttpReply {
    long status = 0;       // the final status, after redirects
    std::string body;
    bool body_read = true;  // false: cut short, over kMaxReplyBody, or stalled after the head
};

// A reply, or (no reply head arrived) the transport failure's description: its kind, the
// request URL and the cause. Never a header or a body.
struct HttpOutcome {
    std::optional<HttpReply> reply;
    std::string failure;
};

class HttpClient {
public:
    explicit HttpClient(const ServiceConfig& config);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpOutcome send(const HttpRequest& request);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brenik::api
