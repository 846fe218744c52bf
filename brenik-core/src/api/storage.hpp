// The service token in the secret store: one generic password (service = the build's token
// service name, account "jwt_token") holding the token's text. Whether the token is still
// usable is read from its own payload's "exp"; the service is never asked and the token's
// signature is never checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_items.hpp"
#include "utils/result.hpp"

namespace brenik::api {

inline constexpr const char* kTokenAccount = "jwt_token";

enum class TokenState { Valid, Expired, Missing, Invalid };

struct TokenStatus {
    TokenState state = TokenState::Missing;
    std::string token;  // when valid
};

// "valid", "expired", "missing" or "invalid", as the page sees it.
std::string_view token_state_text(TokenState state);

// Seconds since 1970-01-01 UTC, or none when the clock is set before that.
using SecondsClock = std::function<std::optional<std::int64_t>()>;
std::optional<std::int64_t> system_clock_seconds();

// A token goes into a header: valid UTF-8 without control characters (nothing that could
// end or split the header line).
bool is_usable_token_text(std::string_view token);

class SecureStorage {
public:
    SecureStorage(std::shared_ptr<platform::SecretItems> items, std::string service,
                  SecondsClock clock = system_clock_seconds);

    // Io "Failed to save token: <store's message>" when the store refuses.
    Status save_token(const std::string& token);
    // The stored token; none when missing, unreadable, not UTF-8 or holding control characters.
    std::optional<std::string> get_token() const;
    // Deletes the token item (an absent item is fine). Io "Failed to remove token: <store's
    // message>" when it stays: a locked store whose unlock prompt was dismissed, say.
    Status logout();
    TokenStatus check_token_status() const;
    // Expiry minus now; none without a usable stored token or with the clock before 1970.
    std::optional<std::int64_t> get_token_time_remaining() const;

    // The payload's "exp" (base64url payload, padded, strict Base64, a JSON object whose
    // "exp" is an integer within the signed 64-bit range).
    static std::optional<std::int64_t> parse_jwt_expiration(std::string_view token);

private:
    std::shared_ptr<platform::SecretItems> items_;
    std::string service_;
    SecondsClock clock_;
};

}  // namespace brenik::api
