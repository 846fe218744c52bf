#include "api/http_client.hpp"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "api/root_certificates.hpp"
#include "api/tls_trust.hpp"
#include "api/wiping_curl_memory.hpp"

namespace brenik::api {
namespace {

constexpr long kMaxRedirects = 10;

void global_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        init_curl_with_wiping_memory();
        // A peer that closes its end must not kill the process: curl runs with NOSIGNAL.
        signal(SIGPIPE, SIG_IGN);
    });
}

// The request body, handed to curl piece by piece; seekable for a redirect that resends it.
struct BodyReader {
    const std::vector<std::string_view>* pieces = nullptr;
    std::size_t piece = 0;
    std::size_t offset = 0;

    static std::size_t read(char* out, std::size_t size, std::size_t count, void* data) {
        auto* self = static_cast<BodyReader*>(data);
        std::size_t room = size * count;
        std::size_t written = 0;
        while (written < room && self->piece < self->pieces->size()) {
            std::string_view p = (*self->pieces)[self->piece];
            std::size_t n = std::min(room - written, p.size() - self->offset);
            std::memcpy(out + written, p.data() + self->offset, n);
            written += n;
            self->offset += n;
            if (self->offset == p.size()) {
                ++self->piece;
                self->offset = 0;
            }
        }
        return written;
    }

    static int seek(void* data, curl_off_t where, int origin) {
        auto* self = static_cast<BodyReader*>(data);
        if (origin != SEEK_SET || where < 0) return CURL_SEEKFUNC_CANTSEEK;
        auto left = static_cast<std::size_t>(where);
        self->piece = 0;
        self->offset = 0;
        while (self->piece < self->pieces->size() && left >= (*self->pieces)[self->piece].size()) {
            left -= (*self->pieces)[self->piece].size();
            ++self->piece;
        }
        if (self->piece == self->pieces->size() && left > 0) return CURL_SEEKFUNC_FAIL;
        self->offset = left;
        return CURL_SEEKFUNC_OK;
    }
};

// What arrives: the heads (to know whether a final one came) and the bounded body.
struct ReplySink {
    long head_status = 0;
    bool final_head = false;
    bool overflow = false;
    std::string body;

    static std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<ReplySink*>(user);
        std::string_view line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            auto space = line.find(' ');
            self->head_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            self->final_head = false;
            self->body.clear();
        } else if (line == "\r\n" || line == "\n") {
            bool interim = self->head_status >= 100 && self->head_status < 200;
            bool redirect = self->head_status == 301 || self->head_status == 302 || self->head_status == 303 ||
                            self->head_status == 307 || self->head_status == 308;
            self->final_head = !interim && !redirect;
        }
        return size * count;
    }

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<ReplySink*>(user);
        std::size_t n = size * count;
        if (self->body.size() + n > kMaxReplyBody) {
            self->overflow = true;
            return 0;  // stops the transfer
        }
        self->body.append(data, n);
        return n;
    }
};

// The time limit of one exchange: the reply allowance plus the body's bytes at the slowest
// sending rate waited for.
long exchange_time_limit_ms(long reply_timeout_seconds, curl_off_t body_size) {
    const curl_off_t sending_ms = body_size / kSlowestSendBytesPerSecond * 1000;
    return static_cast<long>(std::min<curl_off_t>(reply_timeout_seconds * 1000 + sending_ms, LONG_MAX));
}

}  // namespace

struct HttpClient::State {
    CURL* curl = nullptr;
    std::string roots;
    std::shared_ptr<const TlsTrust> trust;
    long connect_timeout = 30;
    long stall_timeout = 60;
    long reply_timeout = 120;
};

HttpClient::HttpClient(const ServiceConfig& config) : state_(std::make_unique<State>()) {
    global_setup();
    state_->curl = curl_easy_init();
    state_->roots = embedded_root_certificates();
    if (!config.extra_root_pem.empty()) state_->roots += "\n" + config.extra_root_pem;
    state_->trust = tls_trust_for(state_->roots);
    state_->connect_timeout = config.connect_timeout_seconds;
    state_->stall_timeout = config.stall_timeout_seconds;
    state_->reply_timeout = config.reply_timeout_seconds;
}

HttpClient::~HttpClient() {
    if (state_ && state_->curl) curl_easy_cleanup(state_->curl);
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpOutcome HttpClient::send(const HttpRequest& request) {
    HttpOutcome outcome;
    if (!state_ || !state_->curl) {
        outcome.failure = "builder error: the HTTPS client could not be set up";
        return outcome;
    }
    CURL* curl = state_->curl;
    curl_easy_reset(curl);

    curl_blob roots{state_->roots.data(), state_->roots.size(), CURL_BLOB_NOCOPY};
    char error_text[CURL_ERROR_SIZE] = {0};
    BodyReader reader{&request.body};
    ReplySink sink;
    curl_off_t body_size = 0;
    for (std::string_view p : request.body) body_size += static_cast<curl_off_t>(p.size());

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");  // send the body at once, no 100-continue
    // The connection ends with this exchange, and the service is told so: it may then close
    // once the reply is out rather than hold it open for a next request, which a server that
    // writes the head and the body apart makes wait for a delayed acknowledgement (40 ms).
    headers = curl_slist_append(headers, "Connection: close");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Every request, and every hop of a redirect, goes on a connection of its own that is
    // closed after its reply. libcurl sends a request again by itself when a reused
    // connection dies before the reply's first byte, and the service may well have acted on
    // the first one (a second SMS, a second finalize). FRESH_CONNECT alone is not enough: it
    // is ignored while following a redirect; FORBID_REUSE closes each hop's connection first.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    if (!state_->trust->apply_to(curl)) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, state_->connect_timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, state_->stall_timeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, exchange_time_limit_ms(state_->reply_timeout, body_size));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReplySink::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReplySink::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &BodyReader::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &BodyReader::seek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &reader);
        // A 301/302/303 turns the POST into a GET, as browsers do; 307/308 resend the body.
    }

    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK || (sink.final_head && status != 0)) {
        HttpReply reply;
        reply.status = status;
        reply.body_read = rc == CURLE_OK && !sink.overflow;
        if (reply.body_read) reply.body = std::move(sink.body);
        outcome.reply = std::move(reply);
        return outcome;
    }
    std::string cause = error_text[0] ? error_text : curl_easy_strerror(rc);
    outcome.failure = "error sending request for url (" + request.url + "): " + std::string(curl_easy_strerror(rc)) +
                      (cause != curl_easy_strerror(rc) ? ": " + cause : "");
    return outcome;
}

}  // namespace brenik::api
