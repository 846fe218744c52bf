// The stand-in service as the tests see it: its configuration record, and its control
// endpoints (scripted replies, request records, users and tokens).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "api/service_config.hpp"
#include "utils/base64.hpp"

namespace brenik::test {

class Standin {
public:
    Standin() {
        const char* url = std::getenv("BRENIK_STANDIN_URL");
        const char* ca = std::getenv("BRENIK_STANDIN_CA");
        if (!url || !ca) throw std::runtime_error("run under tests/service/run_with_standin.sh");
        base_ = url;
        std::ifstream in(ca);
        std::ostringstream pem;
        pem << in.rdbuf();
        config_ = api::service_config_for(base_, "com.vantorel.radir.test-token", "linux");
        config_.extra_root_pem = pem.str();
        config_.connect_timeout_seconds = 5;
        config_.stall_timeout_seconds = 30;  // a loaded machine may keep the stand-in busy for seconds
        origin_ = base_.substr(0, base_.size() - std::string("/auth/api").size());
    }

    const api::ServiceConfig& config() const { return config_; }
    const std::string& origin() const { return origin_; }  // https://127.0.0.1:<port>

    // Control replies (request records with whole bodies) may be larger than the client's
    // reply bound, so they are fetched with a plain libcurl handle.
    nlohmann::json control(const std::string& what, const nlohmann::json& args = nullptr) const {
        CURL* curl = curl_easy_init();
        std::string body = args.is_null() ? std::string() : args.dump();
        std::string url = origin_ + "/_control/" + what;
        std::string reply;
        curl_blob ca{const_cast<char*>(config_.extra_root_pem.data()), config_.extra_root_pem.size(),
                     CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (!args.is_null()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
            static_cast<std::string*>(out)->append(data, size * n);
            return size * n;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) throw std::runtime_error(std::string("stand-in control failed: ") + curl_easy_strerror(rc));
        return nlohmann::json::parse(reply);
    }

    void reset() const { control("reset", nlohmann::json::object()); }
    void add_user(nlohmann::json fields) const { control("user", std::move(fields)); }
    std::string token_for(const std::string& email, std::optional<std::int64_t> exp = {}) const {
        nlohmann::json args{{"email", email}};
        if (exp) args["exp"] = *exp;
        return control("token", args)["token"].get<std::string>();
    }
    // The next requests to `path` (e.g. "/auth/api/login.php") get these replies in order.
    void script(const std::string& path, nlohmann::json replies) const {
        control("script", {{"path", path}, {"replies", std::move(replies)}});
    }
    nlohmann::json requests() const { return control("requests"); }
    nlohmann::json requests_to(const std::string& path) const { return control("requests?path=" + path); }

    static std::string body_of(const nlohmann::json& request) {
        auto bytes = base64_decode(request["body_b64"].get<std::string>());
        return std::string(bytes->begin(), bytes->end());
    }
    // Header names in the order they arrived.
    static std::vector<std::string> header_names(const nlohmann::json& request) {
        std::vector<std::string> names;
        for (const auto& h : request["headers"]) names.push_back(h[0].get<std::string>());
        return names;
    }
    static std::string header(const nlohmann::json& request, const std::string& name) {
        for (const auto& h : request["headers"]) {
            if (h[0] == name) return h[1].get<std::string>();
        }
        return "<absent>";
    }

private:
    std::string base_;
    std::string origin_;
    api::ServiceConfig config_;
};

}  // namespace brenik::test
