#include "api/auth.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "api/json_reply.hpp"
#include "utils/utf8.hpp"

namespace brenik::api {

using nlohmann::json;
using Kind = BrenikError::Kind;

std::string json_body(const json& fields) {
    // nlohmann::json keeps object keys in a std::map: ascending bytewise order.
    return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// A JSON string as json_body writes it: quote and backslash escaped, the short escapes, a
// six-character escape for each other control, everything else as it stands, and each
// invalid UTF-8 subpart as U+FFFD.
void append_json_string(Secret& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            Utf8Step step = decode_utf8_at(text, pos);
            out.append(step.valid ? text.substr(pos, step.length) : std::string_view("\xEF\xBF\xBD"));
            pos += step.length;
            continue;
        }
        ++pos;
        switch (c) {
            case '"': out.append(std::string_view("\\\"")); break;
            case '\\': out.append(std::string_view("\\\\")); break;
            case '\b': out.append(std::string_view("\\b")); break;
            case '\f': out.append(std::string_view("\\f")); break;
            case '\n': out.append(std::string_view("\\n")); break;
            case '\r': out.append(std::string_view("\\r")); break;
            case '\t': out.append(std::string_view("\\t")); break;
            default:
                if (c < 0x20) {
                    out.append(std::string_view("\\u00"));
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

Secret json_body(const json& fields, std::initializer_list<SecretField> secrets) {
    using Value = std::variant<const json*, const Secret*>;
    std::vector<std::pair<std::string_view, Value>> members;
    std::size_t room = 2;
    for (const auto& [key, value] : fields.items()) members.emplace_back(key, &value);
    for (const SecretField& field : secrets) {
        members.emplace_back(field.key, &field.value);
        room += field.key.size() + 6 * field.value.size() + 6;
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> plain;  // the other members, written as json_body writes them
    for (const auto& [key, value] : members) {
        plain.push_back(json(key).dump(-1, ' ', false, json::error_handler_t::replace));
        if (auto* other = std::get_if<const json*>(&value)) {
            plain.back() += ':' + (*other)->dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
            plain.back() += ':';
        }
        room += plain.back().size() + 1;
    }
    Secret body;
    body.reserve(room);  // grown, the old buffer would be wiped anyway
    body.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) body.push_back(',');
        body.append(plain[i]);
        if (auto* secret = std::get_if<const Secret*>(&members[i].second)) append_json_string(body, (*secret)->text());
    }
    body.push_back('}');
    return body;
}

HttpRequest service_request(std::string method, const std::string& base, const char* path,
                            std::vector<std::pair<std::string, std::string>> headers,
                            std::vector<std::string_view> body) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = base + path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

AuthClient::AuthClient(const ServiceConfig& config) : config_(config), http_(config) {}

AuthClient AuthClient::with_token(const ServiceConfig& config, std::string token) {
    AuthClient client(config);
    client.token_ = std::move(token);
    return client;
}

BrenikError AuthClient::parse_error_response(const HttpReply& reply) {
    if (!reply.body_read) return Kind::ApiUnknownError;
    auto value = parse_reply_json(reply.body, DuplicateKeys::Refuse);
    if (!value) return Kind::ApiUnknownError;
    auto response = models::read_api_response(*value);
    if (!response || !response->code()) return Kind::ApiUnknownError;
    static const std::unordered_map<std::string_view, Kind> codes = {
        {"AUTH_REQUIRED", Kind::ApiNotAuthenticated},
        {"AUTH_INVALID_CREDENTIALS", Kind::ApiInvalidCredentials},
        {"USER_ALREADY_EXISTS", Kind::ApiUserAlreadyExists},
        {"EMAIL_NOT_VERIFIED", Kind::ApiEmailNotVerified},
        {"AUTH_TOKEN_EXPIRED", Kind::ApiTokenExpired},
        {"VALIDATION_MISSING_FIELDS", Kind::ApiValidationError},
        {"SERVERR_VALIDATION_MISSING_FIELDS", Kind::ApiValidationError},
        {"SERVERR_VALIDATION_INVALID_EMAIL", Kind::ApiValidationError},
        {"METHOD_NOT_ALLOWED", Kind::ApiValidationError},
        {"SERVERR_METHOD_NOT_ALLOWED", Kind::ApiValidationError},
        {"SERVERR_VALIDATION_INVALID_CODE", Kind::ApiInvalidResetCode},
        {"SERVERR_INVALID_OR_EXPIRED_CODE", Kind::ApiInvalidResetCode},
        {"UNSUPPORTED_PLATFORM", Kind::UnsupportedPlatform},
        {"SERVER_ERROR", Kind::ApiUnknownError},
    };
    auto it = codes.find(*response->code());
    return it == codes.end() ? Kind::ApiUnknownError : it->second;
}

models::UserState AuthClient::build_user_state(const models::UserData& user, std::int32_t sms_credit) {
    models::UserState state;
    state.is_authenticated = true;
    state.username = user.username;
    state.email = user.email;
    state.last_login_date = user.last_login_iso;
    state.sms_credit = sms_credit;
    if (user.storage_plan == "giga_year") {
        state.storage_plan = models::StoragePlan::GigaYear;
    } else if (user.storage_plan == "giga_month") {
        state.storage_plan = models::StoragePlan::GigaMonth;
    } else {
        state.storage_plan = models::StoragePlan::Free;
    }
    state.storage_plan_expiry = user.storage_plan_expiry_iso;
    state.storage_used = user.storage_used.value_or(0);
    state.account_state = models::AccountState::Verified;
    return state;
}

Result<HttpReply> AuthClient::post_json(const std::string& base, const char* path, const json& fields,
                                        std::initializer_list<SecretField> secrets, bool with_bearer,
                                        std::string* transport_failure) {
    Secret body = json_body(fields, secrets);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (with_bearer) {
        if (!token_) return Kind::ApiNotAuthenticated;
        headers.emplace_back("Authorization", "Bearer " + *token_);
    }
    HttpOutcome outcome = http_.send(service_request("POST", base, path, std::move(headers), {body.text()}));
    if (!outcome.reply) {
        if (transport_failure) *transport_failure = outcome.failure;
        return Kind::ApiNetworkError;
    }
    if (outcome.reply->status < 200 || outcome.reply->status > 299) return parse_error_response(*outcome.reply);
    return std::move(*outcome.reply);
}

Result<models::UserState> AuthClient::login(const std::string& email, const Secret& password,
                                            SecureStorage& storage) {
    std::string failure;
    auto reply = post_json(config_.api_base_url, "/login.php", json{{"email", email}}, {{"password", password}},
                           false, &failure);
    if (!reply) {
        if (reply.error() == Kind::ApiNetworkError) {
            std::fprintf(stderr, "[brenik-core] Login network error: %s\n", failure.c_str());
        }
        return std::move(reply).error();
    }
    if (!reply->body_read) return Kind::ApiInvalidResponse;
    auto value = parse_reply_json(reply->body, DuplicateKeys::Refuse);
    if (!value) return Kind::ApiInvalidResponse;
    auto login = models::read_login_response(*value);
    // The token goes into a header later: nothing that could end or split the line.
    if (!login || !is_usable_token_text(login->token)) return Kind::ApiInvalidResponse;
    token_ = login->token;
    BRENIK_CHECK(storage.save_token(login->token));
    return build_user_state(login->user, login->sms_credit);
}

Status AuthClient::create_account(const std::string& username, const Secret& password, const std::string& email,
                                  const std::string& language) {
    BRENIK_TRY(HttpReply reply, post_json(config_.api_base_url, "/create_account.php",
                                          json{{"username", username},
                                               {"email", email},
                                               {"language", language},
                                               {"platform", config_.client_kind}},
                                          {{"password", password}}, false));
    if (!reply.body_read) return Kind::ApiInvalidResponse;
    auto value = parse_reply_json(reply.body, DuplicateKeys::Refuse);
    if (!value) return Kind::ApiInvalidResponse;
    auto created = models::read_create_account_response(*value);
    if (!created) return Kind::ApiInvalidResponse;
    if (!created->success) return Kind::ApiAccountCreationFailed;
    return {};
}

Status AuthClient::forgot_password(const std::string& email, const std::string& language) {
    BRENIK_CHECK(post_json(config_.api_base_url, "/forgot_password.php",
                           json{{"email", email}, {"language", language}}, {}, false));
    return {};
}

Status AuthClient::verify_reset_code(const std::string& email, const std::string& code,
                                     const Secret& new_password) {
    BRENIK_CHECK(post_json(config_.api_base_url, "/verify_reset_code.php", json{{"email", email}, {"code", code}},
                           {{"new_password", new_password}}, false));
    return {};
}

Status AuthClient::change_password(const Secret& current_password, const Secret& new_password,
                                   SecureStorage& storage) {
    BRENIK_CHECK(post_json(config_.protected_api_base_url, "/change_password.php", json::object(),
                           {{"current_password", current_password}, {"new_password", new_password}}, true));
    // The password did change: a token that stays behind is one the service no longer takes.
    (void)storage.logout();
    return {};
}

}  // namespace brenik::api
