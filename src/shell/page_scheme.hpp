// The page's own origin: a custom URL scheme served from the built-in table.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "config/application_context.hpp"

namespace vantorel_vault_lib::shell {

// True for the page's origin and every path under it.
bool is_own_page_uri(const char* uri);

// The policy sent with every page file.
std::string content_security_policy(const ApplicationContext& context);

// Serves the scheme on `web_context` from the built-in table (404 for any
// other path) and marks it secure and CORS-enabled. `context` outlives the
// web context.
void register_page_scheme(WebKitWebContext* web_context, const ApplicationContext& context);

}  // namespace vantorel_vault_lib::shell
