// What the account and transfer commands work with: the service's configuration record,
// the secret store that keeps the token and the remembered login, and the clock that
// judges the token. The dispatcher's bodies use the current context, which is the build's
// settings with the session's Secret Service until a test puts another in place.
#pragma once

#include <memory>

#include "api/service_config.hpp"
#include "api/storage.hpp"
#include "platform/secret_items.hpp"

namespace vantorel_vault_lib::commands {

struct ServiceContext {
    brenik::api::ServiceConfig config;
    std::shared_ptr<brenik::platform::SecretItems> secrets;
    brenik::api::SecondsClock clock = brenik::api::system_clock_seconds;

    brenik::api::SecureStorage token_storage() const {
        return brenik::api::SecureStorage(secrets, config.token_secret_service, clock);
    }
};

std::shared_ptr<const ServiceContext> current_service_context();
// Replaces the context for every later command (tests point the commands at a stand-in).
void set_service_context(ServiceContext context);

}  // namespace vantorel_vault_lib::commands
