// The service token in the secret store and its expiry, with an in-memory store and a
// fixed clock.
#include <gtest/gtest.h>

#include "api/storage.hpp"
#include "utils/base64.hpp"

namespace brenik::api {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// header.payload.signature with the payload in base64url without padding.
std::string jwt(const std::string& payload, const std::string& tail = ".sig") {
    std::string b = base64_encode(payload);
    while (!b.empty() && b.back() == '=') b.pop_back();
    for (char& c : b) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return "eyJhbGciOiJIUzI1NiJ9." + b + tail;
}

TEST(JwtExpiry, ParsingTable) {
    struct Case {
        std::string token;
        std::optional<std::int64_t> exp;
    };
    const Case cases[] = {
        {jwt(R"({"exp":1700000123})"), 1700000123},
        {jwt(R"({"exp":1700000123})", ""), 1700000123},  // two parts, no signature
        {jwt(R"({"exp":-5})"), -5},
        {jwt(R"({"exp":9223372036854775807})"), INT64_MAX},
        {jwt(R"({"exp":9223372036854775808})"), std::nullopt},
        {jwt(R"({"exp":1.5e9})"), std::nullopt},
        {jwt(R"({"exp":1700000123.0})"), std::nullopt},
        {jwt(R"({"exp":"1700000123"})"), std::nullopt},
        {jwt(R"({"sub":"x"})"), std::nullopt},
        {jwt(R"([1700000123])"), std::nullopt},
        {jwt(R"({"exp":1} trailing)"), std::nullopt},
        {jwt(R"({"exp":1,"a":"??>"})"), 1},   // payload with "-" and "_" in its base64url form
        {jwt(R"({"exp":12})"), 12},            // 4n+2 characters: two "=" appended
        {jwt(R"({"exp":123})"), 123},          // 4n+3 characters: one "=" appended
        {"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9A.sig", std::nullopt},  // 4n+1 characters
        {"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9IA.x", 1},               // {"exp":1} and a blank
        {"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9IB.x", std::nullopt},    // the same with unused bits set
        {"no-dots-at-all", std::nullopt},
        {"header..sig", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SecureStorage::parse_jwt_expiration(c.token), c.exp) << c.token;
}

class TokenStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::MemorySecretItems> items = std::make_shared<platform::MemorySecretItems>();
    std::optional<std::int64_t> now = kNow;
    SecureStorage storage{items, "test.token.service", [this] { return now; }};
};

TEST_F(TokenStorageTest, StatusAndTimeRemaining) {
    EXPECT_EQ(storage.check_token_status().state, TokenState::Missing);
    EXPECT_EQ(storage.get_token_time_remaining(), std::nullopt);

    ASSERT_TRUE(storage.save_token(jwt(R"({"exp":1700000001})")));
    auto status = storage.check_token_status();
    EXPECT_EQ(status.state, TokenState::Valid);
    EXPECT_EQ(status.token, jwt(R"({"exp":1700000001})"));
    EXPECT_EQ(storage.get_token_time_remaining(), 1);

    ASSERT_TRUE(storage.save_token(jwt(R"({"exp":1700000000})")));  // the current second
    EXPECT_EQ(storage.check_token_status().state, TokenState::Expired);
    EXPECT_EQ(storage.get_token_time_remaining(), 0);
    EXPECT_EQ(items->size(), 1u);  // saving again replaced the one item

    ASSERT_TRUE(storage.save_token("not a jwt"));
    EXPECT_EQ(storage.check_token_status().state, TokenState::Invalid);

    // A clock before 1970 counts as 0 for the status and gives no time remaining.
    ASSERT_TRUE(storage.save_token(jwt(R"({"exp":5})")));
    now.reset();
    EXPECT_EQ(storage.check_token_status().state, TokenState::Valid);
    EXPECT_EQ(storage.get_token_time_remaining(), std::nullopt);

    EXPECT_TRUE(storage.logout());
    EXPECT_TRUE(storage.logout());  // nothing left: still fine
    EXPECT_EQ(storage.check_token_status().state, TokenState::Missing);
}

TEST_F(TokenStorageTest, UnusableStoredBytesCountAsMissing) {
    for (std::string stored : {std::string("\xff\xfe"), jwt(R"({"exp":1800000000})") + "\r\nX-Evil: 1",
                               jwt(R"({"exp":1800000000})") + std::string(1, '\0')}) {
        ASSERT_TRUE(items->add_or_update("test.token.service", "jwt_token", as_bytes(stored)));
        EXPECT_EQ(storage.get_token(), std::nullopt);
        EXPECT_EQ(storage.check_token_status().state, TokenState::Missing);
    }
}

TEST_F(TokenStorageTest, StoreFailures) {
    items->set_failure("The collection is locked");
    auto saved = storage.save_token("t");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), BrenikError::io("Failed to save token: The collection is locked"));
    EXPECT_EQ(saved.error().localization_key(), "BRENIK_ERROR_IO");
    EXPECT_EQ(storage.check_token_status().state, TokenState::Missing);
    // A token the store keeps is never reported signed out.
    auto removed = storage.logout();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), BrenikError::io("Failed to remove token: The collection is locked"));
}

}  // namespace
}  // namespace brenik::api
