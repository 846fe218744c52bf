// The bridge between the page and the program: one script-message handler with
// replies for calls, scripts run at the start of every page load, and events
// pushed to the page as DOM events on window.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/call_message.hpp"
#include "shell/running_shell.hpp"

namespace vantorel_vault_lib::shell {

// Registers the message handler on `shell->content` and adds the page's
// start scripts. `after_crash` tells the page that it was reloaded because its
// web process ended unexpectedly.
void install_bridge(Shell* shell);

// Answers one call read from the page: its refusal, a shell service's operation
// ("<service>:<operation>", after the permission check) or the command handler's answer.
// The call's arguments are wiped when the call is done with them, whichever way it went.
void route_page_call(Shell* shell, PageCall call, const std::shared_ptr<ReplyChannel>& reply);

// Replaces the page's start scripts for the next load.
void set_page_start_scripts(Shell* shell, bool after_crash);

// Dispatches a CustomEvent of `type` on the page's window; the detail travels
// as a JSON text argument, never inside the script's source.
void emit_page_event(Shell* shell, const std::string& type, const nlohmann::json& detail);

}  // namespace vantorel_vault_lib::shell
