// Sign-in, sign-out, the sign-in state, the remembered login and account maintenance.
// No failure of the service, the network or the secret store rejects the page's call:
// it becomes `success` false with the failure's key.
#include "commands/account_commands.hpp"

#include "api/auth.hpp"
#include "commands/auth_storage.hpp"

namespace vantorel_vault_lib::account_commands {
namespace {

using brenik::BrenikError;
using brenik::Secret;
using brenik::api::AuthClient;

Reply key_of(const BrenikError& error) { return std::string(error.localization_key()); }

Reply login_reply(const brenik::Result<brenik::models::UserState>& outcome) {
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    r["user"] = outcome.ok() ? brenik::models::to_json(*outcome) : Reply(nullptr);
    r["errorKey"] = outcome.ok() ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

Reply action_reply(const brenik::Status& outcome) {
    Reply r = Reply::object();
    r["success"] = outcome.ok();
    r["errorKey"] = outcome.ok() ? Reply(nullptr) : key_of(outcome.error());
    return r;
}

// A sign-out or a forgetting that left the stored sign-in in place: never a success.
Reply not_removed_reply() {
    Reply r = Reply::object();
    r["success"] = false;
    r["errorKey"] = kSignInNotRemoved;
    return r;
}

brenik::Result<brenik::models::UserState> sign_in(const ServiceContext& ctx, const std::string& email,
                                                   const Secret& password) {
    AuthClient client(ctx.config);
    auto storage = ctx.token_storage();
    return client.login(email, password, storage);
}

}  // namespace

Reply login(const ServiceContext& ctx, const std::string& email, const Secret& password) {
    return login_reply(sign_in(ctx, email, password));
}

Reply login_and_save(const ServiceContext& ctx, const std::string& email, const Secret& password) {
    auto outcome = sign_in(ctx, email, password);
    // Remembering the login is a convenience: its failure does not change the reply.
    if (outcome) (void)credentials::save(*ctx.secrets, email, password);
    return login_reply(outcome);
}

Reply auto_login(const ServiceContext& ctx) {
    auto remembered = credentials::get(*ctx.secrets);
    if (!remembered || !*remembered) return login_reply(BrenikError(BrenikError::Kind::ApiNotAuthenticated));
    return login_reply(sign_in(ctx, (*remembered)->email, (*remembered)->password));
}

Reply logout(const ServiceContext& ctx) {
    if (!ctx.token_storage().logout()) return not_removed_reply();
    return action_reply({});
}

Reply check_auth_status(const ServiceContext& ctx) {
    auto storage = ctx.token_storage();
    auto status = storage.check_token_status();
    bool valid = status.state == brenik::api::TokenState::Valid;
    Reply r = Reply::object();
    r["success"] = true;
    r["isAuthenticated"] = valid;
    r["tokenStatus"] = std::string(brenik::api::token_state_text(status.state));
    std::optional<std::int64_t> remaining;
    if (valid) remaining = storage.get_token_time_remaining();
    r["timeRemainingSeconds"] = remaining ? Reply(*remaining) : Reply(nullptr);
    r["errorKey"] = nullptr;
    return r;
}

// A read that failed is no "nothing stored": the page would take it for a forgotten login and
// forget it for good, asking to unlock the store once more.
Reply get_stored_credentials_with_password(const ServiceContext& ctx) {
    auto read = credentials::get(*ctx.secrets);
    std::optional<credentials::RememberedLogin> remembered;
    if (read) remembered = std::move(*read);
    Reply r = Reply::object();
    r["success"] = read.ok();
    r["hasCredentials"] = remembered.has_value();
    r["email"] = remembered ? Reply(remembered->email) : Reply(nullptr);
    r["password"] = nullptr;
    r["errorKey"] = read ? Reply(nullptr) : key_of(read.error());
    // The page asks for the password itself: the reply's copy is wiped once it is answered. It
    // goes in last: a record that grows copies its members and frees the old ones unwiped.
    if (remembered) r["password"] = std::string(remembered->password.text());
    return r;
}

Reply clear_stored_credentials(const ServiceContext& ctx) {
    if (!credentials::clear(*ctx.secrets)) return not_removed_reply();
    return nullptr;
}

Reply create_account(const ServiceContext& ctx, const std::string& username, const Secret& password,
                     const std::string& email, const std::string& language) {
    return action_reply(AuthClient(ctx.config).create_account(username, password, email, language));
}

Reply forgot_password(const ServiceContext& ctx, const std::string& email, const std::string& language) {
    return action_reply(AuthClient(ctx.config).forgot_password(email, language));
}

Reply verify_reset_code(const ServiceContext& ctx, const std::string& email, const std::string& code,
                        const Secret& new_password) {
    return action_reply(AuthClient(ctx.config).verify_reset_code(email, code, new_password));
}

Reply change_password(const ServiceContext& ctx, const Secret& current_password, const Secret& new_password) {
    auto storage = ctx.token_storage();
    auto token = storage.get_token();
    if (!token) return action_reply(BrenikError(BrenikError::Kind::ApiNotAuthenticated));
    auto client = AuthClient::with_token(ctx.config, *token);
    brenik::Status changed = client.change_password(current_password, new_password, storage);
    if (changed) {
        // Signed out and nothing remembered: the page asks for a new sign-in. The password did
        // change whatever stays behind: the old token is no longer taken, and the page clears the
        // remembered login itself, telling the user when it stays.
        (void)storage.logout();
        (void)credentials::clear(*ctx.secrets);
    }
    return action_reply(changed);
}

}  // namespace vantorel_vault_lib::account_commands

namespace vantorel_vault_lib::commands {

using brenik::Secret;

Reply login(ShellHandle&, const std::string& email, const Secret& password) {
    return account_commands::login(*current_service_context(), email, password);
}
Reply login_and_save(ShellHandle&, const std::string& email, const Secret& password) {
    return account_commands::login_and_save(*current_service_context(), email, password);
}
Reply auto_login(ShellHandle&) { return account_commands::auto_login(*current_service_context()); }
Reply logout(ShellHandle&) { return account_commands::logout(*current_service_context()); }
Reply check_auth_status(ShellHandle&) { return account_commands::check_auth_status(*current_service_context()); }
Reply get_stored_credentials_with_password(ShellHandle&) {
    return account_commands::get_stored_credentials_with_password(*current_service_context());
}
Reply clear_stored_credentials(ShellHandle&) {
    return account_commands::clear_stored_credentials(*current_service_context());
}
std::optional<std::string> credentials_get_email() {
    return credentials::get_email(*current_service_context()->secrets);
}
Reply create_account(const std::string& username, const Secret& password, const std::string& email,
                     const std::string& language) {
    return account_commands::create_account(*current_service_context(), username, password, email, language);
}
Reply forgot_password(const std::string& email, const std::string& language) {
    return account_commands::forgot_password(*current_service_context(), email, language);
}
Reply verify_reset_code(const std::string& email, const std::string& code, const Secret& new_password) {
    return account_commands::verify_reset_code(*current_service_context(), email, code, new_password);
}
Reply change_password(ShellHandle&, const Secret& current_password, const Secret& new_password) {
    return account_commands::change_password(*current_service_context(), current_password, new_password);
}

}  // namespace vantorel_vault_lib::commands
