// The client of the account calls: login, account creation, password reset and change.
// One client per command; each builds its own HTTPS client. Error replies (any status
// outside 200-299) are mapped by parse_error_response.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/http_client.hpp"
#include "api/service_config.hpp"
#include "api/storage.hpp"
#include "models/account.hpp"
#include "utils/result.hpp"
#include "utils/secret.hpp"

namespace brenik::api {

// A JSON body: keys in ascending bytewise order, compact, UTF-8.
std::string json_body(const nlohmann::json& fields);

// A member of a JSON body whose value is a secret text (a password).
struct SecretField {
    std::string_view key;
    const Secret& value;
};
// The body json_body gives for `fields` with the secret members added, written straight
// into a Secret: no other buffer ever holds a secret's bytes, and the body is wiped with it.
Secret json_body(const nlohmann::json& fields, std::initializer_list<SecretField> secrets);

// A request with the common parts of every service call: the URL joined by plain
// concatenation, the headers in the order given, and the body.
HttpRequest service_request(std::string method, const std::string& base, const char* path,
                            std::vector<std::pair<std::string, std::string>> headers,
                            std::vector<std::string_view> body);

class AuthClient {
public:
    explicit AuthClient(const ServiceConfig& config);                   // without a token
    static AuthClient with_token(const ServiceConfig& config, std::string token);

    const std::optional<std::string>& token() const { return token_; }

    // Signs in; on success keeps the token here and in `storage`. A transport failure also
    // writes one line to standard error (never a body, a header, the password or the token).
    Result<models::UserState> login(const std::string& email, const Secret& password, SecureStorage& storage);
    Status create_account(const std::string& username, const Secret& password, const std::string& email,
                          const std::string& language);
    Status forgot_password(const std::string& email, const std::string& language);
    Status verify_reset_code(const std::string& email, const std::string& code, const Secret& new_password);
    // On success also deletes the stored token.
    Status change_password(const Secret& current_password, const Secret& new_password, SecureStorage& storage);

    // The account error mapping of a reply whose status is outside 200-299.
    static BrenikError parse_error_response(const HttpReply& reply);
    static models::UserState build_user_state(const models::UserData& user, std::int32_t sms_credit);

private:
    // Sends a JSON POST; a reply outside 200-299 becomes its mapped error.
    Result<HttpReply> post_json(const std::string& base, const char* path, const nlohmann::json& fields,
                                std::initializer_list<SecretField> secrets, bool with_bearer,
                                std::string* transport_failure = nullptr);

    ServiceConfig config_;
    std::optional<std::string> token_;
    HttpClient http_;
};

}  // namespace brenik::api
