// Bodies the dispatcher owns outright: the platform name, the plan limits and
// the remembered-login query.
#include "commands/command_bodies.hpp"

#include "api/transfer.hpp"

namespace vantorel_vault_lib::commands {

Reply get_platform() { return "linux"; }

// The numbers come straight from TransferLimits, so a changed limit reaches this reply without an
// edit here; a new limit needs its own key.
Reply get_transfer_limits() {
    Reply r = Reply::object();
    using Limits = brenik::api::TransferLimits;
    r["maxFilesFree"] = Limits::kMaxFilesFree;
    r["maxFilesGiga"] = Limits::kMaxFilesGiga;
    r["maxSizeFree"] = Limits::kMaxSizeFree;
    r["maxSizeGiga"] = Limits::kMaxSizeGiga;
    r["expiryHoursFree"] = Limits::kExpiryHoursFree;
    r["expiryHoursGiga"] = Limits::kExpiryHoursGiga;
    r["storageSizeGiga"] = Limits::kStorageSizeGiga;
    return r;
}

// Having no remembered login is a normal answer, not an error: success stays true, hasCredentials
// is false and email is null. Of the login, only the email goes into the reply.
Reply get_stored_credentials(ShellHandle&) {
    std::optional<std::string> email = credentials_get_email();
    Reply r = Reply::object();
    r["success"] = true;
    r["hasCredentials"] = email.has_value();
    r["email"] = email ? Reply(*email) : Reply(nullptr);
    r["errorKey"] = nullptr;
    return r;
}

}  // namespace vantorel_vault_lib::commands
