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

Reply account_action_failure(Kind kind) {
    Reply r = Reply::object();
    r["success"] = false;
    r["errorKey"] = key_of(kind);
    return r;
}

Reply login_failure(Kind kind) {
    Reply r = Reply::object();
    r["success"] = false;
    r["user"] = nullptr;
    r["errorKey"] = key_of(kind);
    return r;
}

}  // namespace

// ---- account and transfers: no service client in this build ----
// Public calls fail as an unreachable service would; protected ones find no
// stored token and make no request.

Reply login(ShellHandle&, const std::string&, const std::string&) { return login_failure(Kind::ApiNetworkError); }

Reply login_and_save(ShellHandle&, const std::string&, const std::string&) {
    return login_failure(Kind::ApiNetworkError);
}

Reply auto_login(ShellHandle&) { return login_failure(Kind::ApiNotAuthenticated); }

Reply logout(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["errorKey"] = nullptr;
    return r;
}

Reply check_auth_status(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["isAuthenticated"] = false;
    r["tokenStatus"] = "missing";
    r["timeRemainingSeconds"] = nullptr;
    r["errorKey"] = nullptr;
    return r;
}

Reply get_stored_credentials_with_password(ShellHandle&) {
    Reply r = Reply::object();
    r["success"] = true;
    r["hasCredentials"] = false;
    r["email"] = nullptr;
    r["password"] = nullptr;
    r["errorKey"] = nullptr;
    return r;
}

Reply clear_stored_credentials(ShellHandle&) { return nullptr; }

std::optional<std::string> credentials_get_email() { return std::nullopt; }

Reply create_account(const std::string&, const std::string&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNetworkError);
}

Reply forgot_password(const std::string&, const std::string&) { return account_action_failure(Kind::ApiNetworkError); }

Reply verify_reset_code(const std::string&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNetworkError);
}

Reply change_password(ShellHandle&, const std::string&, const std::string&) {
    return account_action_failure(Kind::ApiNotAuthenticated);
}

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
