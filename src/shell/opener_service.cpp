// The opener: URLs to the system's handler (within the permission set's URL
// scope) and "show in file manager" for a file.
#include <gio/gio.h>

#include "config/permissions.hpp"
#include "shell/service.hpp"

namespace vantorel_vault_lib::shell {
namespace {

// Link clicks that ask for a new window (target _blank, Ctrl or Shift held) go
// to the system's handler instead of a navigation the shell would refuse.
const char* kLinkScript = R"JS((() => {
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : null;
    const link = start && start.closest("a[href]");
    if (!link) return;
    let url;
    try { url = new URL(link.href, location.href); } catch { return; }
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    window.webkit.messageHandlers.brenik.postMessage({ cmd: "opener:open_url", args: { url: url.href } })
      .catch((error) => console.error("opening the link failed:", error));
  });
})();)JS";

// Kept on the heap while the file manager is asked over D-Bus. `folder_uri` is worked out
// beforehand so that the fallback needs nothing more from the call's arguments.
struct RevealRequest {
    std::string folder_uri;
    std::shared_ptr<ReplyChannel> reply;
};

// Fallback that opens the containing folder without selecting the file. It settles the reply
// either way but leaves `request` to its caller, since both callers delete it themselves.
void open_folder(RevealRequest* request) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(request->folder_uri.c_str(), nullptr, &error)) {
        request->reply->resolve(nullptr);
    } else {
        request->reply->reject(error ? error->message : "cannot open the folder");
        g_clear_error(&error);
    }
}

// Ends the D-Bus call begun in `handle`, and is the last user of `request` on that path. A null
// answer covers a missing file manager, an error reply and a timeout alike, and each of them leads
// to `open_folder`.
void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<RevealRequest*>(data);
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (answer) {
        g_variant_unref(answer);
        request->reply->resolve(nullptr);
    } else {
        open_folder(request);  // no file manager on the bus: open the folder instead
    }
    delete request;
}

// Launches URLs and shows files in their folder. `open_url` settles its reply before returning;
// `reveal_item_in_dir` may settle it later, from `on_show_items_done`.
class OpenerService final : public ShellService {
public:
    std::string_view name() const override { return "opener"; }
    // The script posts `opener:open_url`, so a clicked link comes back through `handle` and meets
    // the same scope check as a direct call from the page.
    std::string page_script() const override { return kLinkScript; }

    bool handle(std::string_view operation, const nlohmann::json& args, std::shared_ptr<ReplyChannel> reply,
                const ShellEnv& env) override {
        if (operation == "open_url") {
            auto url = string_arg(args, "url");
            // The comma expression rejects and then returns true: a refused call still counts as
            // handled, and false is kept for unknown operation names.
            if (!url) return reply->reject("opener:open_url needs a string `url`"), true;
            // The scope is checked here, before the launch, because the link script's list of
            // schemes covers clicks alone and a page call can carry any URL.
            if (!opener_url_allowed(env.context->permissions, *url))
                return reply->reject("opener:open_url: the URL is outside the allowed scope"), true;
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
                reply->resolve(nullptr);
            } else {
                reply->reject(error ? error->message : "cannot open the URL");
                g_clear_error(&error);
            }
            return true;
        }
        if (operation == "reveal_item_in_dir") {
            auto path = string_arg(args, "path");
            // The empty check must come before `[0]` is compared. A relative path is refused,
            // which also suits `g_filename_to_uri`, as it accepts absolute paths only.
            if (!path || path->empty() || (*path)[0] != '/')
                return reply->reject("opener:reveal_item_in_dir needs an absolute `path`"), true;
            if (!g_file_test(path->c_str(), G_FILE_TEST_EXISTS))
                return reply->reject("No such file: " + *path), true;
            gchar* file_uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
            gchar* folder = g_path_get_dirname(path->c_str());
            gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
            // The reply moves into the request here, so every refusal through `reply` has to come
            // earlier; from this point `request->reply` is the one to settle.
            auto* request = new RevealRequest{folder_uri ? folder_uri : "", std::move(reply)};
            g_free(folder);
            g_free(folder_uri);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            // With no session bus or no file URI there is nothing to ask the file manager, so the
            // folder is opened at once and the request ends here.
            if (!bus || !file_uri) {
                open_folder(request);
                delete request;
            } else {
                const gchar* uris[] = {file_uri, nullptr};
                // `ShowItems` takes an array of URIs and a startup id, left empty here. "^as"
                // copies the null-terminated array into the variant, so `file_uri` can be freed
                // right after the call starts. The wait is limited to 5000 ms, after which the
                // callback runs with an error.
                g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems",
                                       g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, on_show_items_done, request);
            }
            // Dropping this reference is fine while the call is pending, as GDBus keeps the
            // connection alive until the callback has run.
            if (bus) g_object_unref(bus);
            g_free(file_uri);
            return true;
        }
        return false;
    }
};

// A separate service answering `shell:open`, with its own check, `shell_open_allowed`, in place of
// the permission set's URL scope.
class ShellOpenService final : public ShellService {
public:
    std::string_view name() const override { return "shell"; }
    bool handle(std::string_view operation, const nlohmann::json& args, std::shared_ptr<ReplyChannel> reply,
                const ShellEnv&) override {
        if (operation != "open") return false;
        auto target = string_arg(args, "path");
        // A missing `path` and a disallowed one get the same refusal; the null test comes first so
        // that `*target` is read only when there is a value.
        if (!target || !shell_open_allowed(*target))
            return reply->reject("shell:open: the target is not allowed"), true;
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(target->c_str(), nullptr, &error)) {
            reply->resolve(nullptr);
        } else {
            reply->reject(error ? error->message : "cannot open the target");
            g_clear_error(&error);
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<ShellService> make_opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<ShellService> make_shell_open_service() { return std::make_unique<ShellOpenService>(); }

}  // namespace vantorel_vault_lib::shell
