/*
 * Turns a command name and JSON arguments into one dispatcher call and hands the reply back as a
 * future. The dispatcher answers through a shared reply channel, and that answer fulfils the
 * promise behind the future. The blocking helpers wait on it and, where a record is wanted, add a
 * test expectation.
 */
#include "support/commands/command_calls.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/dispatcher.hpp"
#include "runtime/main_thread.hpp"

namespace brenik::test {
namespace {

using vantorel_vault_lib::commands::PlainReply;

class Answer final : public vantorel_vault_lib::ReplyChannel {
public:
    void resolve(const nlohmann::ordered_json& value) override { done_.set_value(PlainReply::resolve(value)); }
    void reject(const std::string& text) override { done_.set_value(PlainReply::reject(text)); }
    std::future<PlainReply> answer() { return done_.get_future(); }

private:
    // Takes one answer: a second resolve or reject throws std::future_error, and so does a second
    // answer().
    std::promise<PlainReply> done_;
};

}  // namespace

std::future<PlainReply> start_command(const std::string& name, nlohmann::json args) {
    // Built on the first call and kept until the process exits, so the pool outlives this call and
    // later calls share it.
    static vantorel_vault_lib::WorkerPool pool(16);
    static vantorel_vault_lib::ShellHandle app;
    auto channel = std::make_shared<Answer>();
    auto answer = channel->answer();
    if (!vantorel_vault_lib::dispatch_command({name, brenik::WipedJson<nlohmann::json>(std::move(args)), channel}, app, pool)) {
        ADD_FAILURE() << "no command " << name;
        // Leaves the caller a rejection to read. A promise destroyed without a value would make
        // get() throw broken_promise instead.
        channel->reject("no command " + name);
    }
    return answer;
}

std::future<PlainReply> start_command_on_main_thread(const std::string& name, nlohmann::json args) {
    auto started = vantorel_vault_lib::call_on_main_thread([&] { return start_command(name, std::move(args)); });
    if (started) return std::move(*started);
    // The future shares the promise's state, so the rejection stays readable after this local is
    // gone.
    std::promise<PlainReply> none;
    none.set_value(PlainReply::reject("no main loop"));
    return none.get_future();
}

PlainReply call_command(const std::string& name, nlohmann::json args) { return start_command(name, std::move(args)).get(); }

nlohmann::ordered_json command_reply(const std::string& name, nlohmann::json args) {
    PlainReply outcome = call_command(name, std::move(args));
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.rejection;
    return outcome.value;
}

nlohmann::ordered_json command_reply(const vantorel_vault_lib::commands::ServiceContext& context,
                                     const std::string& name, nlohmann::json args) {
    vantorel_vault_lib::commands::set_service_context(context);
    return command_reply(name, std::move(args));
}

nlohmann::ordered_json decrypt_file_reply(const std::string& path, std::string_view password,
                                          const std::optional<std::string>& output_path) {
    nlohmann::json args = {{"filePath", path}, {"password", std::string(password)}};
    // With no path the key is left out, not sent as null.
    if (output_path) args["outputPath"] = *output_path;
    return command_reply("decrypt_file", std::move(args));
}

}  // namespace brenik::test
