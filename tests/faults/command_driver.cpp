// Runs page commands through the dispatcher, as the window would, and prints each answer on one
// line: "resolve <reply JSON>" or "reject <text>". For tests that run commands in a process of
// their own (under a preload library, say). Several commands are dispatched one after the other
// without waiting, so that those on the worker pool run at once; their answers are printed in the
// order the commands were given.
//   command_driver <command name> <JSON arguments> [<command name> <JSON arguments>...]
#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"

using namespace vantorel_vault_lib;

namespace {

class Capture : public ReplyChannel {
public:
    void resolve(const nlohmann::ordered_json& value) override { done_.set_value("resolve " + value.dump()); }
    void reject(const std::string& text) override { done_.set_value("reject " + text); }
    std::future<std::string> answer() { return done_.get_future(); }

private:
    std::promise<std::string> done_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s <command> <JSON arguments> [<command> <JSON arguments>...]\n", argv[0]);
        return 2;
    }
    std::vector<nlohmann::json> arguments;
    for (int i = 2; i < argc; i += 2) {
        arguments.push_back(nlohmann::json::parse(argv[i], nullptr, false));
        if (arguments.back().is_discarded()) {
            std::fprintf(stderr, "the arguments are no JSON: %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::string> answers;
    {
        WorkerPool pool(std::max<std::size_t>(2, arguments.size()));
        ShellHandle app;
        std::vector<std::future<std::string>> replies;
        for (int i = 1; i < argc; i += 2) {
            auto capture = std::make_shared<Capture>();
            replies.push_back(capture->answer());
            if (!dispatch_command(CommandCall{argv[i], brenik::WipedJson<nlohmann::json>(std::move(arguments[(i - 1) / 2])), capture}, app, pool)) {
                std::fprintf(stderr, "%s\n", unknown_command_text(argv[i]).c_str());
                return 2;
            }
        }
        for (auto& reply : replies) answers.push_back(reply.get());
    }
    for (const std::string& answer : answers) std::printf("%s\n", answer.c_str());
    return 0;
}
