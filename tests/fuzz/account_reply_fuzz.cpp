// libFuzzer target: any bytes as a reply of the account service, read the way the account
// client reads it. The first byte chooses the reader:
//   0  the login reply (its token's expiry too), turned into the user's state for the page
//   1  the account creation reply
//   2  an error reply: the next two bytes are the status (big-endian), the fourth says whether
//      the body arrived whole; the rest is the body, through the account error mapping
//   3  the rest as a stored token, whose expiry the secret store reads
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "api/json_reply.hpp"
#include "api/storage.hpp"
#include "models/account.hpp"

namespace api = brenik::api;
namespace models = brenik::models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (mode) {
        case 0:
            if (auto value = api::parse_reply_json(rest, api::DuplicateKeys::Refuse)) {
                if (auto login = models::read_login_response(*value)) {
                    (void)api::SecureStorage::parse_jwt_expiration(login->token);
                    (void)models::to_json(api::AuthClient::build_user_state(login->user, login->sms_credit)).dump();
                }
            }
            break;
        case 1:
            if (auto value = api::parse_reply_json(rest, api::DuplicateKeys::Refuse))
                (void)models::read_create_account_response(*value);
            break;
        case 2: {
            if (rest.size() < 3) return 0;
            api::HttpReply reply;
            reply.status = (static_cast<long>(static_cast<std::uint8_t>(rest[0])) << 8) |
                           static_cast<std::uint8_t>(rest[1]);
            reply.body_read = (rest[2] & 1) == 0;
            reply.body = std::string(rest.substr(3));
            (void)api::AuthClient::parse_error_response(reply);
            break;
        }
        default:
            (void)api::SecureStorage::parse_jwt_expiration(rest);
            break;
    }
    return 0;
}
