// The account service's reply records and the account state the page receives.
// Readers take an already parsed JSON value (duplicate keys are refused by the parser)
// and answer none for anything that is not the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brenik::models {

// An error reply of the account service. The service code is `error`, else `error_code`.
struct ApiResponse {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> error_code;  // also read from "errorCode" (never both)

    const std::optional<std::string>& code() const { return error ? error : error_code; }
};
std::optional<ApiResponse> read_api_response(const nlohmann::json& value);

// The "user" object of the login reply.
struct UserData {
    std::string username;
    std::string email;
    std::optional<std::string> last_login_iso;
    std::string storage_plan;
    std::optional<std::string> storage_plan_expiry_iso;
    std::optional<std::int64_t> storage_used;
};

// The login reply.
struct LoginResponse {
    std::string token;
    UserData user;
    std::int32_t sms_credit = 0;
};
std::optional<LoginResponse> read_login_response(const nlohmann::json& value);

// The success reply of account creation.
struct CreateAccountResponse {
    bool success = false;
    std::optional<std::int32_t> sms_credit;
    std::optional<std::string> message;
};
std::optional<CreateAccountResponse> read_create_account_response(const nlohmann::json& value);

enum class StoragePlan { Free, GigaMonth, GigaYear };
enum class AccountState { None, Created, Verified };

// The signed-in user's state as the page receives it.
struct UserState {
    bool is_authenticated = true;
    std::string username;
    std::string email;
    std::optional<std::string> last_login_date;
    std::int32_t sms_credit = 0;
    StoragePlan storage_plan = StoragePlan::Free;
    std::optional<std::string> storage_plan_expiry;
    std::int64_t storage_used = 0;
    AccountState account_state = AccountState::Verified;
    bool save_credentials = false;
    bool auto_login = false;
};
// The eleven keys in declaration order; absent dates as null.
nlohmann::ordered_json to_json(const UserState& state);

}  // namespace brenik::models
