/*
 * Holds one process-wide context behind a mutex, built on the first request unless
 * set_service_context has already filled the slot. Callers share ownership of an immutable
 * context, so a command that holds one keeps it unchanged when another is put in place.
 */
#include "commands/service_context.hpp"

#include <mutex>
#include <utility>

namespace vantorel_vault_lib::commands {
namespace {

std::mutex& context_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const ServiceContext>& context_slot() {
    static std::shared_ptr<const ServiceContext> slot;
    return slot;
}

}  // namespace

std::shared_ptr<const ServiceContext> current_service_context() {
    std::lock_guard lock(context_mutex());
    auto& slot = context_slot();
    if (!slot) {
        slot = std::make_shared<const ServiceContext>(
            ServiceContext{brenik::api::build_service_config(), brenik::platform::system_secret_items()});
    }
    return slot;
}

void set_service_context(ServiceContext context) {
    std::lock_guard lock(context_mutex());
    context_slot() = std::make_shared<const ServiceContext>(std::move(context));
}

}  // namespace vantorel_vault_lib::commands
