// The account error mapping, the reply records and the account state the page receives.
#include <gtest/gtest.h>

#include "api/auth.hpp"
#include "api/json_reply.hpp"
#include "models/account.hpp"

namespace brenik::api {
namespace {

using Kind = BrenikError::Kind;
using nlohmann::json;

// Checks how account replies become errors or records, and how request bodies and the page's state
// are written out. Small helpers feed literal JSON through the same two steps, a strict parse and
// then a record reader, and give nothing when either refuses. Most tests are tables that print the
// offending text on failure. No network or shared state is involved, so the tests can run in any
// order.
BrenikError map_reply(long status, std::string body) {
    return AuthClient::parse_error_response(HttpReply{status, std::move(body), true});
}

TEST(AccountErrorMapping, ReplyBodyToVariant) {
    struct Case {
        const char* body;
        Kind kind;
    };
    // A string in `error` decides first; when it is null or absent, the code is taken from
    // `error_code` or `errorCode`. Codes must match exactly, so lower case or a leading blank
    // gives the unknown error. The body must also be well formed as a whole: a `success` that is
    // not a boolean, both spellings of the second field at once, a repeated key or text after the
    // object all make a good code count for nothing.
    const Case cases[] = {
        {R"({"error":"AUTH_REQUIRED","error_code":"SERVER_ERROR"})", Kind::ApiNotAuthenticated},  // error wins
        {R"({"error":null,"errorCode":"EMAIL_NOT_VERIFIED"})", Kind::ApiEmailNotVerified},
        {R"({"error_code":"USER_ALREADY_EXISTS"})", Kind::ApiUserAlreadyExists},
        {R"({"error":"AUTH_INVALID_CREDENTIALS","success":false,"message":"no"})", Kind::ApiInvalidCredentials},
        {R"({"error":"AUTH_TOKEN_EXPIRED"})", Kind::ApiTokenExpired},
        {R"({"error":"VALIDATION_MISSING_FIELDS"})", Kind::ApiValidationError},
        {R"({"error":"SERVERR_VALIDATION_MISSING_FIELDS"})", Kind::ApiValidationError},
        {R"({"error":"SERVERR_VALIDATION_INVALID_EMAIL"})", Kind::ApiValidationError},
        {R"({"error":"METHOD_NOT_ALLOWED"})", Kind::ApiValidationError},
        {R"({"error":"SERVERR_METHOD_NOT_ALLOWED"})", Kind::ApiValidationError},
        {R"({"error":"SERVERR_VALIDATION_INVALID_CODE"})", Kind::ApiInvalidResetCode},
        {R"({"error":"SERVERR_INVALID_OR_EXPIRED_CODE"})", Kind::ApiInvalidResetCode},
        {R"({"error":"UNSUPPORTED_PLATFORM"})", Kind::UnsupportedPlatform},
        {R"({"error":"SERVER_ERROR"})", Kind::ApiUnknownError},
        {R"({"error":"SERVERR_TRANSFER_NOT_FOUND"})", Kind::ApiUnknownError},  // a transfer code
        // unreadable or without a usable code
        {R"({"error_code":"AUTH_REQUIRED","errorCode":"AUTH_REQUIRED"})", Kind::ApiUnknownError},
        {R"({"error":"auth_required"})", Kind::ApiUnknownError},
        {R"({"error":" AUTH_REQUIRED"})", Kind::ApiUnknownError},
        {R"({"error":401})", Kind::ApiUnknownError},
        {R"({"success":null,"error":"AUTH_REQUIRED"})", Kind::ApiUnknownError},
        {R"({"success":"false","error":"AUTH_REQUIRED"})", Kind::ApiUnknownError},
        {R"({"error":"AUTH_REQUIRED","error":"AUTH_REQUIRED"})", Kind::ApiUnknownError},  // key twice
        {R"({"message":"nothing else"})", Kind::ApiUnknownError},
        {R"(["AUTH_REQUIRED"])", Kind::ApiUnknownError},
        {R"({"error":"AUTH_REQUIRED"} x)", Kind::ApiUnknownError},
        {"", Kind::ApiUnknownError},
        {"<html>Unauthorized</html>", Kind::ApiUnknownError},
    };
    for (const Case& c : cases) EXPECT_EQ(map_reply(401, c.body), c.kind) << c.body;
    // The status is never consulted, and an unread body is unknown.
    EXPECT_EQ(map_reply(500, R"({"error":"AUTH_REQUIRED"})"), Kind::ApiNotAuthenticated);
    // The last member says whether the body was read; `map_reply` sets it to true throughout.
    EXPECT_EQ(AuthClient::parse_error_response(HttpReply{401, "", false}), Kind::ApiUnknownError);
}

TEST(AccountRequests, JsonBodiesAreKeySortedAndCompact) {
    // The members are given in reverse order and come out sorted. The quote is escaped, while é
    // stays as its UTF-8 bytes.
    EXPECT_EQ(json_body(json{{"password", "p w"}, {"email", "é\"x"}}), R"({"email":"é\"x","password":"p w"})");
    EXPECT_EQ(json_body(json{{"new_password", "n"}, {"email", "e"}, {"code", "c"}}),
              R"({"code":"c","email":"e","new_password":"n"})");
    EXPECT_EQ(json_body(json{{"phoneNumber", "1"}, {"password", "2"}, {"language", "3"}}),
              R"({"language":"3","password":"2","phoneNumber":"1"})");
    // The address is base and path joined as they stand, so the slash between them has to come
    // from the path.
    EXPECT_EQ(service_request("POST", "https://h/auth/api", "/login.php", {}, {}).url, "https://h/auth/api/login.php");
}

// Nothing comes back both for text that does not parse and for JSON that is not a login record, so
// a failing row does not show which step refused it.
std::optional<models::LoginResponse> login_reply(const std::string& text) {
    auto value = parse_reply_json(text, DuplicateKeys::Refuse);
    if (!value) return std::nullopt;
    return models::read_login_response(*value);
}

// A fragment without outer braces, to be set between the token and the credit. Its null
// `last_login_iso` is accepted.
const char* kUser = R"("user":{"username":"ann","email":"a@b.c","last_login_iso":null,"storage_plan":"giga_month"})";

TEST(LoginReply, MalformedBodiesDoNotRead) {
    // The accepted form comes first, with a negative credit and an unknown member, so that the
    // rows below fail for what they change and not for the shared fragment.
    const std::string readable = std::string(R"({"token":"t",)") + kUser + R"(,"smsCredit":-4,"extra":[1]})";
    ASSERT_TRUE(login_reply(readable));
    EXPECT_EQ(login_reply(readable)->sms_credit, -4);
    // The credit has to be a whole number of 32 bits: 3000000000 is above the limit of 2147483647,
    // and 1.5 and "1" have the wrong type.
    const std::string bad[] = {
        std::string(R"({"token":"t",)") + kUser + "}",                                   // no smsCredit
        std::string(R"({"token":"t",)") + kUser + R"(,"sms_credit":1})",                 // wrong name
        std::string(R"({"token":"t",)") + kUser + R"(,"smsCredit":3000000000})",         // beyond 32 bits
        std::string(R"({"token":"t",)") + kUser + R"(,"smsCredit":1.5})",
        std::string(R"({"token":"t",)") + kUser + R"(,"smsCredit":"1"})",
        std::string(R"({"token":null,)") + kUser + R"(,"smsCredit":1})",
        std::string(R"({"token":"t","token":"u",)") + kUser + R"(,"smsCredit":1})",
        R"({"token":"t","user":{"username":"a","email":"e"},"smsCredit":1})",              // no storage_plan
        R"({"token":"t","user":{"username":"a","email":"e","storage_plan":"f","storage_used":12.5},"smsCredit":1})",
        R"({"token":"t","user":null,"smsCredit":1})",
        "",
    };
    for (const auto& text : bad) EXPECT_FALSE(login_reply(text)) << text;
}

TEST(LoginReply, UserStateMappingAndJson) {
    struct Case {
        const char* plan;
        const char* expected;
    };
    // Only the two exact paid names pass through. Anything else, even the same name in capitals,
    // becomes "free", so an unknown plan grants nothing.
    for (Case c : {Case{"giga_year", "giga_year"}, Case{"giga_month", "giga_month"}, Case{"GIGA_MONTH", "free"},
                   Case{"free", "free"}, Case{"", "free"}, Case{"platinum", "free"}}) {
        models::UserData user{"ann", "a@b.c", std::nullopt, c.plan, std::nullopt, std::nullopt};
        EXPECT_EQ(models::to_json(AuthClient::build_user_state(user, 1))["storagePlan"], c.expected) << c.plan;
    }
    models::UserData user{"ann", "a@b.c", "2025-01-01T00:00:00Z", "giga_year", std::nullopt, -7};
    // The whole text is compared, which fixes the member order too: here it is the record's own
    // order, not the sorted one of the request bodies. The credit is the second argument, not part
    // of the user.
    EXPECT_EQ(models::to_json(AuthClient::build_user_state(user, 3)).dump(),
              R"({"isAuthenticated":true,"username":"ann","email":"a@b.c","lastLoginDate":"2025-01-01T00:00:00Z",)"
              R"("smsCredit":3,"storagePlan":"giga_year","storagePlanExpiry":null,"storageUsed":-7,)"
              R"("accountState":"verified","saveCredentials":false,"autoLogin":false})");
    // A missing usage becomes 0, whereas the missing plan expiry above stays null.
    user.storage_used.reset();
    EXPECT_EQ(AuthClient::build_user_state(user, 3).storage_used, 0);
}

TEST(CreateAccountReply, ReadsOnlyTheRecord) {
    auto read = [](const char* text) -> std::optional<models::CreateAccountResponse> {
        auto value = parse_reply_json(text, DuplicateKeys::Refuse);
        if (!value) return std::nullopt;
        return models::read_create_account_response(*value);
    };
    // A refusal by the service is still a readable record: reading succeeds and `success` carries
    // the answer.
    ASSERT_TRUE(read(R"({"success":false,"message":"taken"})"));
    EXPECT_FALSE(read(R"({"success":false,"message":"taken"})")->success);
    EXPECT_TRUE(read(R"({"success":true,"sms_credit":null,"other":{"x":[]}})"));
    // `success` is required and must be a boolean; the other members may be missing, but not of a
    // wrong type. 2147483648 is one more than 32 bits hold.
    for (const char* bad : {R"({})", R"({"success":"true"})", "", R"({"success":true,"sms_credit":2.5})",
                            R"({"success":true,"sms_credit":2147483648})", R"({"success":true,"message":3})",
                            R"({"success":true,"success":true})", R"({"success":true} {})"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

TEST(ReplyJson, NestingIsBounded) {
    // One level more than the bound, correctly closed, so depth is the only reason to refuse it;
    // `fine` below sits exactly on the bound and must pass.
    std::string deep(kReplyJsonMaxDepth + 1, '[');
    deep += std::string(kReplyJsonMaxDepth + 1, ']');
    EXPECT_FALSE(parse_reply_json(deep, DuplicateKeys::LastWins));
    std::string fine(kReplyJsonMaxDepth, '[');
    fine += std::string(kReplyJsonMaxDepth, ']');
    EXPECT_TRUE(parse_reply_json(fine, DuplicateKeys::LastWins));
    // Far deeper input is refused without trouble.
    std::string hostile(1 << 20, '[');
    // These 1,048,576 brackets are never closed and would be refused anyway; the point is that the
    // call returns.
    EXPECT_FALSE(parse_reply_json(hostile, DuplicateKeys::Refuse));
}

// A body holding a password is built straight into a Secret, byte for byte as the plain
// body would be, whatever the password holds.
TEST(RequestBodies, SecretMembersAreWrittenAsPlainOnes) {
    // Explicit lengths keep the NUL inside its string, which a plain literal would end there. The
    // last password is not valid UTF-8, and both ways of building the body must treat it alike.
    for (std::string password : {std::string(""), std::string("s3cret pw"), std::string("q\"uo\\te/"),
                                 std::string("\b\f\n\r\t\x01\x1f\x7f", 8), std::string("nul\0in", 6),
                                 std::string("\xc3\xa9t\xc3\xa9 \xf0\x9f\x94\x91 \xe2\x80\xae"), std::string("bad \xff")}) {
        const Secret secret = Secret::from_text(password);
        // "z" sorts after "password", so the secret member has to be placed between the others and
        // cannot just be appended.
        const json fields{{"email", "ann@example.org"}, {"language", "fr"}, {"z", 1}};
        json whole = fields;
        whole["password"] = password;
        EXPECT_EQ(json_body(fields, {{"password", secret}}).text(), json_body(whole)) << password;
        // With no plain fields at all, the two secrets are given out of order and must still come
        // out sorted.
        EXPECT_EQ(json_body(json::object(), {{"new_password", secret}, {"current_password", secret}}).text(),
                  json_body(json{{"current_password", password}, {"new_password", password}}))
            << password;
    }
}

}  // namespace
}  // namespace brenik::api
