// dispatch_command: matches a page call's name against the 33 commands,
// extracts its arguments and runs its body, at once (synchronous commands) or
// on the worker pool (asynchronous ones).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/command_call.hpp"
#include "runtime/shell_handle.hpp"
#include "runtime/worker_pool.hpp"

namespace vantorel_vault_lib {

enum class CommandRuns { Synchronously, Asynchronously };

struct CommandInfo {
    std::string_view name;
    CommandRuns runs;
};

// The 33 commands in table order.
const std::vector<CommandInfo>& command_table();

// True when the call was taken (its reply is sent now or later); false for an
// unknown name, which is left unanswered for the caller to reject.
bool dispatch_command(CommandCall call, ShellHandle& app, WorkerPool& pool);

// The window's command handler: dispatch_command, with an unknown name rejected by
// unknown_command_text. Every call it is given is answered once.
void answer_page_command(CommandCall call, ShellHandle& app, WorkerPool& pool);

// Reads a call's arguments as dispatch_command does, without running its body: the
// rejection text (an unknown name's too), or none when the body would run. For the
// argument fuzz target and tests.
std::optional<std::string> check_command_arguments(std::string_view name, const nlohmann::json& args);

// The rejection text for an unknown command name.
std::string unknown_command_text(std::string_view name);

}  // namespace vantorel_vault_lib
