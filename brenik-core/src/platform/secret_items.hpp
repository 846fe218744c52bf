// SecretItems: generic passwords keyed by (service, account), kept by the
// desktop's Secret Service. Secrets are byte strings (binary-safe), read back into a
// Secret so that every copy the program holds is wiped. There is no
// plain-file fallback: without a Secret Service writes fail with the system's
// message and reads report that message too (callers that only want a value
// treat any error as "nothing stored").
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "utils/result.hpp"
#include "utils/secret.hpp"

namespace brenik::platform {

// What one operation (say a decryption trying several identities' keys) learnt about
// unlocking the store: once the user dismissed an unlock prompt, the operation asks no more.
struct UnlockState {
    bool dismissed = false;
};

class SecretItems {
public:
    virtual ~SecretItems() = default;

    // Adds the item, or replaces the secret of an existing one.
    virtual Status add_or_update(const std::string& service, const std::string& account, ByteView secret) = 0;
    // The secret, or none when no such item exists. A locked item is unlocked first, which
    // may ask the user; a dismissed prompt fails the read.
    virtual Result<std::optional<Secret>> copy(const std::string& service, const std::string& account) = 0;
    // The same, as one read of an operation that asks at most once: after a dismissed
    // prompt (noted in `unlock`), reading a locked item fails without asking again.
    virtual Result<std::optional<Secret>> copy_within(const std::string& service, const std::string& account,
                                                      UnlockState& unlock) {
        (void)unlock;  // a store that never locks has nothing to note
        return copy(service, account);
    }
    // Removes the item; removing a missing item succeeds. A locked item is unlocked first, as
    // for a read (the Secret Service deletes only unlocked ones); a dismissed prompt fails the
    // removal, and the item stays.
    virtual Status remove(const std::string& service, const std::string& account) = 0;
};

// The session's Secret Service through libsecret (errors carry its message, as Io).
std::shared_ptr<SecretItems> system_secret_items();

// In-memory items for unit tests; can be told to fail every call with a message.
class MemorySecretItems : public SecretItems {
public:
    Status add_or_update(const std::string& service, const std::string& account, ByteView secret) override;
    Result<std::optional<Secret>> copy(const std::string& service, const std::string& account) override;
    Status remove(const std::string& service, const std::string& account) override;

    // Non-empty: every call fails with Io(message). Empty: normal behaviour.
    void set_failure(std::string message);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Secret> items_;
    std::string failure_;
};

}  // namespace brenik::platform
