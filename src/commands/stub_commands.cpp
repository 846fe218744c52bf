// Command bodies not built yet. Each answers the failure record of its command
// (never a crash) until its real body replaces it; delete a stub together with
// adding the real definition.
#include <string>

#include "commands/command_bodies.hpp"
#include "utils/errors.hpp"

namespace vantorel_vault_lib::commands {
namespace {

using brenik::BrenikError;
using Kind = brenik::BrenikError::Kind;

std::string key_of(Kind kind) { return std::string(BrenikError(kind).localization_key()); }

}  // namespace

// ---- transfers: no transfer client in this build ----
// Protected calls find no stored token and make no request.

Reply upload_file(const std::string&, const std::string&, const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["transferId"] = nullptr;
    r["expiresAt"] = nullptr;
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

Reply get_transfer_history() {
    Reply r = Reply::object();
    r["success"] = false;
    r["transfers"] = Reply::array();
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

Reply delete_transfer(const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["storageUsed"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

Reply send_sms(const std::string&, const std::string&, const std::string&) {
    Reply r = Reply::object();
    r["success"] = false;
    r["creditsRemaining"] = nullptr;
    r["errorKey"] = key_of(Kind::ApiNotAuthenticated);
    return r;
}

}  // namespace vantorel_vault_lib::commands
