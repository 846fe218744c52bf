#include "commands/auth_storage.hpp"

#include <mutex>

#include "utils/utf8.hpp"

namespace vantorel_vault_lib::credentials {
namespace {

// The item's text; none when it is missing or not UTF-8, an error when the store could not be read.
brenik::Result<std::optional<brenik::Secret>> read_text_or_error(brenik::platform::SecretItems& items,
                                                                 const char* account) {
    BRENIK_TRY(auto read, items.copy(kService, account));
    if (!read || !brenik::is_valid_utf8(read->text())) return std::optional<brenik::Secret>();
    return read;
}

// The remembered login is two items: one save, clearing or reading of both at a time, so that
// a sign-in that saves while the page clears never leaves one item without the other.
std::unique_lock<std::mutex> hold_remembered_login() {
    static std::mutex lock;
    return std::unique_lock(lock);
}

}  // namespace

brenik::Result<std::optional<RememberedLogin>> get(brenik::platform::SecretItems& items) {
    auto held = hold_remembered_login();
    BRENIK_TRY(auto email, read_text_or_error(items, kEmailAccount));
    if (!email) return std::optional<RememberedLogin>();
    BRENIK_TRY(auto password, read_text_or_error(items, kPasswordAccount));
    if (!password) return std::optional<RememberedLogin>();
    return std::optional<RememberedLogin>(RememberedLogin{std::string(email->text()), std::move(*password)});
}

std::optional<std::string> save(brenik::platform::SecretItems& items, const std::string& email,
                                const brenik::Secret& password) {
    auto held = hold_remembered_login();
    if (auto stored = items.add_or_update(kService, kEmailAccount, brenik::as_bytes(email)); !stored) {
        return "Erreur sauvegarde email: " + stored.error().text();
    }
    if (auto stored = items.add_or_update(kService, kPasswordAccount, password); !stored) {
        return "Erreur sauvegarde password: " + stored.error().text();
    }
    return std::nullopt;
}

std::optional<std::string> get_email(brenik::platform::SecretItems& items) {
    auto email = read_text_or_error(items, kEmailAccount);
    if (!email || !*email) return std::nullopt;
    return std::string((*email)->text());
}

brenik::Status clear(brenik::platform::SecretItems& items) {
    auto held = hold_remembered_login();
    BRENIK_CHECK(items.remove(kService, kEmailAccount));
    return items.remove(kService, kPasswordAccount);
}

}  // namespace vantorel_vault_lib::credentials
