/*
 * Answers WebKit's requests for the page's scheme out of an in-memory table, so the page loads
 * without a network server or files read by path. Registration hands WebKit a handler together
 * with the application context; for each request the handler checks the origin, looks up the path
 * and replies with the bytes or a 404, both under the same content policy. The origin check is
 * shared with the shell's navigation policy, so both agree on what counts as the page.
 */
#include "shell/page_scheme.hpp"

#include <cstring>
#include <optional>

#include <libsoup/soup.h>

#include "config/page_assets.hpp"
#include "shell/shell.hpp"

namespace vantorel_vault_lib::shell {
namespace {

// vantorel://app/<path>: served from the built-in table only.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const ApplicationContext*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedFile> file;
    if (is_own_page_uri(uri) && path) file = find_page_file(*path ? path : "/");

    // Only the bytes are moved out; `file` stays engaged, so the later tests of it and its content
    // type still hold.
    std::string body = file ? std::move(file->bytes) : std::string("Not found");
    const auto length = static_cast<gint64>(body.size());
    // The stream is read after this function has returned and `body` is gone, so it owns a copy,
    // released with g_free.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), length, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, file ? file->content_type.c_str() : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(*context).c_str());
    soup_message_headers_append(headers, "Content-Type", file ? file->content_type.c_str() : "text/plain");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

bool is_own_page_uri(const char* uri) {
    if (!uri) return false;
    const std::string prefix = std::string(kPageOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, kPageOrigin) == 0;
}

std::string content_security_policy(const ApplicationContext& context) {
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
           "connect-src 'self' " +
           context.update_origin +
           "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

void register_page_scheme(WebKitWebContext* web_context, const ApplicationContext& context) {
    // The cast only fits the gpointer parameter; the handler reads the context as const. WebKit
    // keeps the bare pointer, with no destroy callback.
    webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve_page_file,
                                           const_cast<ApplicationContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace vantorel_vault_lib::shell
