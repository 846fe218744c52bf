// The remembered login: the e-mail address and the password as two generic passwords of
// the service "vantorel-vault" (accounts "user-email" and "user-password"), independent of
// the service token. In one process, saving, clearing and reading both items happen one at a
// time, so that none of them meets half of another's change.
#pragma once

#include <optional>
#include <string>

#include "platform/secret_items.hpp"

namespace vantorel_vault_lib::credentials {

inline constexpr const char* kService = "vantorel-vault";
inline constexpr const char* kEmailAccount = "user-email";
inline constexpr const char* kPasswordAccount = "user-password";

struct RememberedLogin {
    std::string email;
    brenik::Secret password;
};

// Both items, present and UTF-8; none when either is missing or not UTF-8. A read that failed
// (an unlock prompt dismissed, no Secret Service) is the store's error, not "nothing stored".
brenik::Result<std::optional<RememberedLogin>> get(brenik::platform::SecretItems& items);
// Writes the e-mail, then the password; the error text names the item that failed.
std::optional<std::string> save(brenik::platform::SecretItems& items, const std::string& email,
                                const brenik::Secret& password);
// The e-mail item alone, when present and UTF-8 (a read failure counts as nothing stored).
std::optional<std::string> get_email(brenik::platform::SecretItems& items);
// Deletes the e-mail item, then the password item; the first that stays (a locked store whose
// unlock prompt was dismissed, say) ends it with the store's error.
brenik::Status clear(brenik::platform::SecretItems& items);

}  // namespace vantorel_vault_lib::credentials
