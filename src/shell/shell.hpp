// The desktop shell: one GTK window with a WebKitGTK view showing the page
// from the built-in table, the script-message bridge and the shell services.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/application_context.hpp"
#include "runtime/command_call.hpp"
#include "shell/service.hpp"

namespace vantorel_vault_lib::shell {

// The handler for page calls that name no shell service; it answers every
// call it is given, unknown names included.
using CommandHandler = std::function<void(CommandCall)>;

class ShellBuilder {
public:
    ShellBuilder& register_service(std::unique_ptr<ShellService> service) {
        services_.push_back(std::move(service));
        return *this;
    }
    ShellBuilder& command_handler(CommandHandler handler) {
        handler_ = std::move(handler);
        return *this;
    }
    // Runs on the main thread whenever the page that was shown is gone: another load replaces
    // it (a reload, also the one after its web process ended), its web process ended, or the
    // window closes. What the page meant to undo later (its timers) will not run.
    ShellBuilder& on_page_gone(std::function<void()> hook) {
        page_gone_ = std::move(hook);
        return *this;
    }

    // Creates the window, loads the page and runs the GTK main loop on the
    // calling thread until the window closes. Returns false (with `error`)
    // when the shell cannot start.
    bool run(ApplicationContext context, std::string& error);

private:
    std::vector<std::unique_ptr<ShellService>> services_;
    CommandHandler handler_;
    std::function<void()> page_gone_;
};

// The page's origin, served by the custom scheme.
inline constexpr const char* kPageScheme = "vantorel";
inline constexpr const char* kPageOrigin = "vantorel://app";

}  // namespace vantorel_vault_lib::shell
