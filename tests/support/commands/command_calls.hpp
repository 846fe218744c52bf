// Calls a command as the page does: by its name, with a JSON object of arguments, through the
// dispatcher's one table (its argument binder, then its body on the worker pool or at once).
// Tests of the commands go through here, so that what they test is what the page runs.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_bodies.hpp"
#include "commands/service_context.hpp"

namespace brenik::test {

// Dispatches the call and returns at once; the future holds the answer when it comes.
std::future<vantorel_vault_lib::commands::PlainReply> start_command(const std::string& name,
                                                                    nlohmann::json args = nlohmann::json::object());
// The same, dispatched on the main thread as the window does (a synchronous body runs there);
// called from any other thread. Returns once the dispatch has returned.
std::future<vantorel_vault_lib::commands::PlainReply> start_command_on_main_thread(
    const std::string& name, nlohmann::json args = nlohmann::json::object());

// The command's answer: the value it resolved with, or the text it was rejected with.
vantorel_vault_lib::commands::PlainReply call_command(const std::string& name,
                                                      nlohmann::json args = nlohmann::json::object());

// The reply record of a command that resolves (a rejection fails the test and gives null).
nlohmann::ordered_json command_reply(const std::string& name, nlohmann::json args = nlohmann::json::object());
// The same with the account and transfer commands working over `context` from now on.
nlohmann::ordered_json command_reply(const vantorel_vault_lib::commands::ServiceContext& context,
                                     const std::string& name, nlohmann::json args = nlohmann::json::object());

// decrypt_file as the page calls it: the password's text, and the output path when one is given.
nlohmann::ordered_json decrypt_file_reply(const std::string& path, std::string_view password,
                                          const std::optional<std::string>& output_path = std::nullopt);

}  // namespace brenik::test
