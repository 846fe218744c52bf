// A service of the shell that the page reaches as "<service>:<operation>",
// after the permission check.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "config/application_context.hpp"
#include "runtime/command_call.hpp"

namespace vantorel_vault_lib::shell {

// What a service may use of the running shell (main thread only).
struct ShellEnv {
    GtkWindow* window = nullptr;
    const ApplicationContext* context = nullptr;
};

class ShellService {
public:
    virtual ~ShellService() = default;
    virtual std::string_view name() const = 0;
    // Runs on the main thread. Returns false when the service has no such
    // operation (the call is then rejected as not available).
    virtual bool handle(std::string_view operation, const nlohmann::json& args, std::shared_ptr<ReplyChannel> reply,
                        const ShellEnv& env) = 0;
    // Script the service adds to the page, run at document start.
    virtual std::string page_script() const { return {}; }
};

std::unique_ptr<ShellService> make_opener_service();
std::unique_ptr<ShellService> make_dialog_service();
std::unique_ptr<ShellService> make_shell_open_service();
std::unique_ptr<ShellService> make_store_service();

// Reads a string member, or none.
inline std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace vantorel_vault_lib::shell
