#include "platform/secret_items.hpp"

#include <libsecret/secret.h>

namespace brenik::platform {
namespace {

const SecretSchema* generic_password_schema() {
    static const SecretSchema schema = {
        "com.vantorel.radir.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

BrenikError error_from(GError* error) {
    std::string text = error && error->message ? error->message : "error code " +
        std::to_string(error ? error->code : -1);
    if (error) g_error_free(error);
    return BrenikError::io(text);
}

// One call at a time: libsecret trips over itself (a GTask returned twice, a programming
// error it reports as critical) when one thread removes an item that another stores or
// reads. The calls are short, so waiting for each other costs little.
class LibsecretItems : public SecretItems {
public:
    Status add_or_update(const std::string& service, const std::string& account, ByteView secret) override {
        std::lock_guard lock(mutex_);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        std::string label = service + " (" + account + ")";
        GError* error = nullptr;
        gboolean stored = secret_password_store_binary_sync(
            generic_password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
            &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored) return error_from(error);
        return {};
    }

    Result<std::optional<Secret>> copy(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(
            generic_password_schema(), nullptr, &error, "service", service.c_str(), "account",
            account.c_str(), nullptr);
        if (error) {
            if (value) secret_value_unref(value);
            return error_from(error);
        }
        if (!value) return std::optional<Secret>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<Secret> secret(std::in_place);
        if (bytes) secret->append(std::string_view(bytes, length));
        secret_value_unref(value);  // libsecret wipes its copy
        return secret;
    }

    Status remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        secret_password_clear_sync(generic_password_schema(), nullptr, &error, "service",
                                   service.c_str(), "account", account.c_str(), nullptr);
        if (error) return error_from(error);
        return {};
    }

private:
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SecretItems> system_secret_items() {
    static std::shared_ptr<SecretItems> items = std::make_shared<LibsecretItems>();
    return items;
}

Status MemorySecretItems::add_or_update(const std::string& service, const std::string& account, ByteView secret) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return BrenikError::io(failure_);
    items_[{service, account}] = Secret(secret);
    return {};
}

Result<std::optional<Secret>> MemorySecretItems::copy(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return BrenikError::io(failure_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::optional<Secret>();
    return std::optional<Secret>(it->second.copy());
}

Status MemorySecretItems::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return BrenikError::io(failure_);
    items_.erase({service, account});
    return {};
}

void MemorySecretItems::set_failure(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::size_t MemorySecretItems::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace brenik::platform
