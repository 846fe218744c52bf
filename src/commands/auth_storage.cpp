#include "commands/auth_storage.hpp"

#include <mutex>

#include "utils/utf8.hpp"

namespace vantorel_vault_lib::credentials {
namespace {

std::optional<brenik::Secret> read_text(brenik::platform::SecretItems& items, const char* account) {
    auto read = items.copy(kService, account);
    if (!read || !*read || !brenik::is_valid_utf8((*read)->text())) return std::nullopt;
    return std::move(**read);
}

// The remembered login is two items: one save, clearing or reading of both at a time, so that
// a sign-in that saves while the page clears never leaves one item without the other.
std::unique_lock<std::mutex> hold_remembered_login() {
    static std::mutex lock;
    return std::unique_lock(lock);
}

}  // namespace

std::optional<RememberedLogin> get(brenik::platform::SecretItems& items) {
    auto held = hold_remembered_login();
    auto email = get_email(items);
    if (!email) return std::nullopt;
    auto password = read_text(items, kPasswordAccount);
    if (!password) return std::nullopt;
    return RememberedLogin{std::move(*email), std::move(*password)};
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
    auto email = read_text(items, kEmailAccount);
    if (!email) return std::nullopt;
    return std::string(email->text());
}

brenik::Status clear(brenik::platform::SecretItems& items) {
    auto held = hold_remembered_login();
    BRENIK_CHECK(items.remove(kService, kEmailAccount));
    return items.remove(kService, kPasswordAccount);
}

}  // namespace vantorel_vault_lib::credentials
