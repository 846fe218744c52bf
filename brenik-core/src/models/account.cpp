/*
 * Reads the account service's replies from parsed JSON into typed records, and writes the user
 * state as JSON for the page. Each reader first requires an object and then pulls its fields
 * through shared helpers. The first missing or mistyped field makes the whole reader answer none,
 * so a half-filled record never gets out. Keys that a reader does not ask for are ignored.
 */
#include "models/account.hpp"

#include <limits>

namespace brenik::models {
namespace {

using nlohmann::json;

// Field readers: false means the record does not read.
const json* member(const json& object, const char* key) {
    // A null pointer means that the key is absent. A key holding JSON null gives a real pointer,
    // so callers can tell the two apart.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool required_text(const json& object, const char* key, std::string& out) {
    const json* v = member(object, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
    // Absent and null both succeed and leave out untouched, so it keeps its empty default. Only a
    // present value of another type fails.
    const json* v = member(object, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

std::optional<std::int64_t> integer(const json& v, std::int64_t low, std::int64_t high) {
    std::int64_t n = 0;
    // The JSON library also reports unsigned numbers as integers, so the unsigned test has to come
    // first. Floats such as 5.0 match neither branch and are refused.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Larger values would turn negative in the cast and could slip into the range:
        // 18446744073709551615 would read as -1.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (n < low || n > high) return std::nullopt;
    return n;
}

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

const char* plan_text(StoragePlan plan) {
    switch (plan) {
        case StoragePlan::GigaMonth: return "giga_month";
        case StoragePlan::GigaYear: return "giga_year";
        // Free shares the final return, which also gives the function a result for a value outside
        // the enumeration.
        case StoragePlan::Free: break;
    }
    return "free";
}

const char* state_text(AccountState state) {
    switch (state) {
        case AccountState::Created: return "created";
        case AccountState::Verified: return "verified";
        case AccountState::None: break;
    }
    return "none";
}


}  // namespace

std::optional<ApiResponse> read_api_response(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ApiResponse r;
    if (const json* s = member(value, "success")) {
        if (!s->is_boolean()) return std::nullopt;  // a null success does not count as absent
        r.success = s->get<bool>();
    }
    if (!optional_text(value, "message", r.message) || !optional_text(value, "error", r.error)) return std::nullopt;
    const json* snake = member(value, "error_code");
    const json* camel = member(value, "errorCode");
    // With both spellings present it is unclear which one counts, so the reply is refused even
    // when one of them is null.
    if (snake && camel) return std::nullopt;
    // When neither spelling is present, the lookup of errorCode finds nothing and error_code stays
    // empty.
    if (!optional_text(value, snake ? "error_code" : "errorCode", r.error_code)) return std::nullopt;
    return r;
}

std::optional<LoginResponse> read_login_response(const json& value) {
    if (!value.is_object()) return std::nullopt;
    LoginResponse r;
    if (!required_text(value, "token", r.token)) return std::nullopt;
    const json* user = member(value, "user");
    if (!user || !user->is_object()) return std::nullopt;
    UserData& u = r.user;
    if (!required_text(*user, "username", u.username) || !required_text(*user, "email", u.email) ||
        !optional_text(*user, "last_login_iso", u.last_login_iso) ||
        !required_text(*user, "storage_plan", u.storage_plan) ||
        !optional_text(*user, "storage_plan_expiry_iso", u.storage_plan_expiry_iso)) {
        return std::nullopt;
    }
    if (const json* used = member(*user, "storage_used"); used && !used->is_null()) {
        // The full 64-bit range is allowed, negatives included, so this refuses only non-integers
        // and numbers too large for the signed type.
        u.storage_used = integer(*used, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max());
        if (!u.storage_used) return std::nullopt;
    }
    const json* credit = member(value, "smsCredit");
    // The credit sits beside the user object, not inside it, and is required: a null gets past
    // this line but fails in integer().
    if (!credit) return std::nullopt;
    auto n = integer(*credit, kI32Min, kI32Max);
    if (!n) return std::nullopt;
    r.sms_credit = static_cast<std::int32_t>(*n);
    return r;
}

std::optional<CreateAccountResponse> read_create_account_response(const json& value) {
    if (!value.is_object()) return std::nullopt;
    CreateAccountResponse r;
    const json* success = member(value, "success");
    if (!success || !success->is_boolean()) return std::nullopt;
    r.success = success->get<bool>();
    // Here the key is spelled sms_credit, unlike in the login reply, and may be absent or null.
    if (const json* credit = member(value, "sms_credit"); credit && !credit->is_null()) {
        auto n = integer(*credit, kI32Min, kI32Max);
        if (!n) return std::nullopt;
        r.sms_credit = static_cast<std::int32_t>(*n);
    }
    if (!optional_text(value, "message", r.message)) return std::nullopt;
    return r;
}

nlohmann::ordered_json to_json(const UserState& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["isAuthenticated"] = s.is_authenticated;
    j["username"] = s.username;
    j["email"] = s.email;
    // Wrapping the text in a JSON value gives both arms of the conditional a common type, and
    // nullptr then becomes JSON null.
    j["lastLoginDate"] = s.last_login_date ? nlohmann::ordered_json(*s.last_login_date) : nullptr;
    j["smsCredit"] = s.sms_credit;
    j["storagePlan"] = plan_text(s.storage_plan);
    j["storagePlanExpiry"] = s.storage_plan_expiry ? nlohmann::ordered_json(*s.storage_plan_expiry) : nullptr;
    j["storageUsed"] = s.storage_used;
    j["accountState"] = state_text(s.account_state);
    j["saveCredentials"] = s.save_credentials;
    j["autoLogin"] = s.auto_login;
    return j;
}

}  // namespace brenik::models
