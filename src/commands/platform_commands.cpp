// Bodies the dispatcher owns outright: the platform name, the plan limits and
// the remembered-login query.
#include "commands/command_bodies.hpp"

namespace vantorel_vault_lib::commands {

Reply get_platform() { return "linux"; }

Reply get_transfer_limits() {
    Reply r = Reply::object();
    r["maxFilesFree"] = std::uint32_t{3};
    r["maxFilesGiga"] = std::uint32_t{50};
    r["maxSizeFree"] = std::uint64_t{5242880};
    r["maxSizeGiga"] = std::uint64_t{104857600};
    r["expiryHoursFree"] = std::uint32_t{48};
    r["expiryHoursGiga"] = std::uint32_t{168};
    r["storageSizeGiga"] = std::uint64_t{1073741824};
    return r;
}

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
