/*
 * Keeps one token in the secret store and judges it from the expiry written in its own payload.
 * Both status queries take the same path: get_token fetches and screens the text,
 * parse_jwt_expiration reads the expiry, and the injected clock supplies the present. Nothing is
 * cached, so each query reads the store again.
 */
#include "api/storage.hpp"

#include <chrono>
#include <utility>

#include "api/json_reply.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"

namespace brenik::api {

std::string_view token_state_text(TokenState state) {
    switch (state) {
        case TokenState::Valid: return "valid";
        case TokenState::Expired: return "expired";
        case TokenState::Invalid: return "invalid";
        case TokenState::Missing: break;
    }
    return "missing";
}

std::optional<std::int64_t> system_clock_seconds() {
    auto since = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    if (since < 0) return std::nullopt;
    return static_cast<std::int64_t>(since);
}

bool is_usable_token_text(std::string_view token) {
    if (!is_valid_utf8(token)) return false;
    for (unsigned char c : token) {
        // The loop variable is unsigned so that bytes from 0x80 up, parts of UTF-8 characters, do
        // not compare as negative and get refused.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

SecureStorage::SecureStorage(std::shared_ptr<platform::SecretItems> items, std::string service, SecondsClock clock)
    : items_(std::move(items)), service_(std::move(service)), clock_(std::move(clock)) {}

Status SecureStorage::save_token(const std::string& token) {
    Status stored = items_->add_or_update(service_, kTokenAccount, as_bytes(token));
    if (!stored) return BrenikError::io("Failed to save token: " + stored.error().text());
    return {};
}

std::optional<std::string> SecureStorage::get_token() const {
    auto read = items_->copy(service_, kTokenAccount);
    // A store error and an absent item look the same to callers: both give none.
    if (!read || !*read) return std::nullopt;
    if (!is_usable_token_text((*read)->text())) return std::nullopt;
    return std::string((*read)->text());
}

Status SecureStorage::logout() {
    Status removed = items_->remove(service_, kTokenAccount);
    if (!removed) return BrenikError::io("Failed to remove token: " + removed.error().text());
    return {};
}

std::optional<std::int64_t> SecureStorage::parse_jwt_expiration(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = token.substr(first + 1);
    // Without a second dot find returns npos and substr takes everything left, so a.b has the
    // payload b.
    std::string payload(rest.substr(0, rest.find('.')));
    // Changes the URL alphabet to the standard one before padding: a payload of 6 characters gets
    // two '=' to reach 8.
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload += '=';
    auto bytes = base64_decode(payload);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) return std::nullopt;
    auto value = parse_reply_json(text, DuplicateKeys::LastWins);
    if (!value) return std::nullopt;
    const nlohmann::json* exp = json_member(*value, "exp");
    if (!exp) return std::nullopt;
    return json_int64(*exp);
}

TokenStatus SecureStorage::check_token_status() const {
    auto token = get_token();
    if (!token) return {TokenState::Missing, {}};
    auto expiry = parse_jwt_expiration(*token);
    if (!expiry) return {TokenState::Invalid, {}};
    std::int64_t now = clock_().value_or(0);
    // The second of expiry already counts as expired: with exp 1000, the token is valid at 999 and
    // expired at 1000.
    if (*expiry <= now) return {TokenState::Expired, {}};
    return {TokenState::Valid, std::move(*token)};
}

std::optional<std::int64_t> SecureStorage::get_token_time_remaining() const {
    auto token = get_token();
    if (!token) return std::nullopt;
    auto expiry = parse_jwt_expiration(*token);
    if (!expiry) return std::nullopt;
    auto now = clock_();
    if (!now) return std::nullopt;
    std::int64_t remaining = 0;
    // An expired token gives a negative result, -60 for exp 1000 at 1060. An exp near the lowest
    // 64-bit value would overflow here and gives none.
    if (__builtin_sub_overflow(*expiry, *now, &remaining)) return std::nullopt;
    return remaining;
}

}  // namespace brenik::api
