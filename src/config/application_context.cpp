/*
 * Fills the application's configuration from constants, the page table and the default permission
 * set. Version and update origin are macros with fallbacks here, so a build can define its own.
 */
#include "config/application_context.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/data_folder.hpp"

#ifndef BRENIK_VERSION
#define BRENIK_VERSION "4.0.0"
#endif
#ifndef BRENIK_UPDATE_ORIGIN
#define BRENIK_UPDATE_ORIGIN "https://www.vantorel.com"
#endif

namespace vantorel_vault_lib {

ApplicationContext generate_application_context() {
#ifdef BRENIK_AUTOMATION
    // Test builds only: lets a test see how start-up handles a failed configuration.
    if (std::getenv("BRENIK_TEST_FAIL_CONFIGURATION")) throw std::runtime_error("configuration failure requested");
#endif
    ApplicationContext context;
    context.identifier = brenik::platform::kApplicationIdentifier;
    context.package = {"Vantorel Radir", BRENIK_VERSION, "Vantorel",
                       "Vantorel Radir - Encrypt and decrypt your files securely", "vantorel-vault"};
    // Filled by position, so the values must follow the member order of WindowConfig: 800 is the
    // inner width, 750 the inner height, and false makes the window not resizable.
    context.window = {"main", "index.html", "Vantorel Radir", 800, 750, false};
    context.assets = page_assets();
    context.permissions = default_permission_set();
    context.update_origin = BRENIK_UPDATE_ORIGIN;
    return context;
}

}  // namespace vantorel_vault_lib
