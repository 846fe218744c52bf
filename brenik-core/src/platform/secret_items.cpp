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

constexpr const char* kPromptDismissed = "The Secret Service stays locked: its unlock prompt was dismissed";

// A GObject reference that goes with its scope.
template <typename T>
struct Owned {
    explicit Owned(T* object) : object_(object) {}
    ~Owned() {
        if (object_) g_object_unref(object_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_;
};

// The items a search found, released with it.
struct FoundItems {
    GList* list = nullptr;
    FoundItems() = default;
    FoundItems(const FoundItems&) = delete;
    FoundItems& operator=(const FoundItems&) = delete;
    ~FoundItems() { g_list_free_full(list, g_object_unref); }
};

BrenikError error_from(GError* error) {
    std::string text = error && error->message ? error->message : "error code " +
        std::to_string(error ? error->code : -1);
    if (error) g_error_free(error);
    return BrenikError::io(text);
}

// No call is ever cancelled: gnome-keyring 42 aborts when an unlock prompt still up is dismissed
// (Prompt.Dismiss, which libsecret sends for a cancelled call), taking every secret of the session
// with it. A prompt up when the window closes therefore stays until the user answers it.
//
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
        UnlockState own;
        return copy_within(service, account, own);
    }

    // An unlocked match serves at once, a locked one is unlocked first.
    Result<std::optional<Secret>> copy_within(const std::string& service, const std::string& account,
                                              UnlockState& unlock) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        Owned<SecretService> secret_service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
        if (!secret_service) return error_from(error);
        FoundItems found;
        BRENIK_CHECK(search(secret_service.get(), service, account, found));
        SecretItem* chosen = nullptr;
        for (GList* l = found.list; l; l = l->next) {
            auto* candidate = static_cast<SecretItem*>(l->data);
            if (!chosen || (secret_item_get_locked(chosen) && !secret_item_get_locked(candidate))) chosen = candidate;
        }
        if (!chosen) return std::optional<Secret>();
        GList only = {chosen, nullptr, nullptr};
        BRENIK_CHECK(unlock_locked(secret_service.get(), &only, unlock));

        if (!secret_item_load_secret_sync(chosen, nullptr, &error)) return error_from(error);
        SecretValue* value = secret_item_get_secret(chosen);
        if (!value) return std::optional<Secret>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<Secret> secret(std::in_place);
        if (bytes) secret->append(std::string_view(bytes, length));
        secret_value_unref(value);  // libsecret wipes its copy once the item lets go of it too
        return secret;
    }

    // Every match goes, the locked ones unlocked first: the Secret Service refuses to delete a
    // locked item (and libsecret's own clearing skips them without a word).
    Status remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        GError* error = nullptr;
        Owned<SecretService> secret_service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
        if (!secret_service) return error_from(error);
        FoundItems found;
        BRENIK_CHECK(search(secret_service.get(), service, account, found));
        UnlockState unlock;
        BRENIK_CHECK(unlock_locked(secret_service.get(), found.list, unlock));
        for (GList* l = found.list; l; l = l->next) {
            if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error)) {
                return error_from(error);
            }
        }
        return {};
    }

private:
    std::mutex mutex_;

    // The matching items, locked ones included, found without unlocking anything.
    static Status search(SecretService* secret_service, const std::string& service, const std::string& account,
                         FoundItems& found) {
        GError* error = nullptr;
        GHashTable* attributes = secret_attributes_build(generic_password_schema(), "service", service.c_str(),
                                                         "account", account.c_str(), nullptr);
        found.list = secret_service_search_sync(secret_service, generic_password_schema(), attributes,
                                                SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) return error_from(error);
        return {};
    }

    // Unlocks the locked ones among `items` with one request (the Secret Service asks the user),
    // unless this operation's user already dismissed such a prompt.
    static Status unlock_locked(SecretService* secret_service, GList* items, UnlockState& unlock) {
        GList* locked = nullptr;
        for (GList* l = items; l; l = l->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_append(locked, l->data);
        }
        if (!locked) return {};
        if (unlock.dismissed) {
            g_list_free(locked);
            return BrenikError::io(kPromptDismissed);
        }
        GError* error = nullptr;
        GList* unlocked = nullptr;
        gint count = secret_service_unlock_sync(secret_service, locked, nullptr, &unlocked, &error);
        g_list_free(locked);
        g_list_free_full(unlocked, g_object_unref);
        if (error) return error_from(error);
        if (count == 0) {
            unlock.dismissed = true;
            return BrenikError::io(kPromptDismissed);
        }
        return {};
    }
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
