// The sign-in and account commands over a given service context; the dispatcher's bodies
// (command_bodies.hpp) call these with the current context.
#pragma once

#include <string>

#include "commands/command_bodies.hpp"
#include "commands/service_context.hpp"

namespace vantorel_vault_lib::account_commands {

using commands::Reply;
using commands::ServiceContext;

// The key of a logout or clear_stored_credentials that left the stored sign-in in place (a locked
// secret store whose unlock prompt was dismissed): logout answers it in its action reply,
// clear_stored_credentials, null on success, answers {"success": false, "errorKey": it}.
inline constexpr const char* kSignInNotRemoved = "signInNotRemoved";

Reply login(const ServiceContext& ctx, const std::string& email, const brenik::Secret& password);
Reply login_and_save(const ServiceContext& ctx, const std::string& email, const brenik::Secret& password);
Reply auto_login(const ServiceContext& ctx);
Reply logout(const ServiceContext& ctx);
Reply check_auth_status(const ServiceContext& ctx);
Reply get_stored_credentials_with_password(const ServiceContext& ctx);
Reply clear_stored_credentials(const ServiceContext& ctx);
Reply create_account(const ServiceContext& ctx, const std::string& username, const brenik::Secret& password,
                     const std::string& email, const std::string& language);
Reply forgot_password(const ServiceContext& ctx, const std::string& email, const std::string& language);
Reply verify_reset_code(const ServiceContext& ctx, const std::string& email, const std::string& code,
                        const brenik::Secret& new_password);
Reply change_password(const ServiceContext& ctx, const brenik::Secret& current_password,
                      const brenik::Secret& new_password);

}  // namespace vantorel_vault_lib::account_commands
