#include "commands/auth_storage.hpp"

#include "utils/utf8.hpp"

namespace vantorel_vault_lib::credentials {
namespace {

std::optional<std::string> read_text(brenik::platform::SecretItems& items, const char* account) {
    auto read = items.copy(kService, account);
    if (!read || !*read || !brenik::is_valid_utf8(**read)) return std::nullopt;
    return **read;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> get(brenik::platform::SecretItems& items) {
    auto email = read_text(items, kEmailAccount);
    if (!email) return std::nullopt;
    auto password = read_text(items, kPasswordAccount);
    if (!password) return std::nullopt;
    return std::make_pair(std::move(*email), std::move(*password));
}

std::optional<std::string> save(brenik::platform::SecretItems& items, const std::string& email,
                                const std::string& password) {
    if (auto stored = items.add_or_update(kService, kEmailAccount, email); !stored) {
        return "Erreur sauvegarde email: " + stored.error().text();
    }
    if (auto stored = items.add_or_update(kService, kPasswordAccount, password); !stored) {
        return "Erreur sauvegarde password: " + stored.error().text();
    }
    return std::nullopt;
}

std::optional<std::string> get_email(brenik::platform::SecretItems& items) { return read_text(items, kEmailAccount); }

void clear(brenik::platform::SecretItems& items) {
    (void)items.remove(kService, kEmailAccount);
    (void)items.remove(kService, kPasswordAccount);
}

}  // namespace vantorel_vault_lib::credentials
