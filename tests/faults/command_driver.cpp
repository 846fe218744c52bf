// Runs one page command through the dispatcher, as the window would, and prints its answer on
// one line: "resolve <reply JSON>" or "reject <text>". For tests that run a command in a process
// of its own (under a preload library, say).
//   command_driver <command name> <JSON arguments>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <command> <JSON arguments>\n", argv[0]);
        return 2;
    }
    nlohmann::json args = nlohmann::json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
        std::fprintf(stderr, "the arguments are no JSON\n");
        return 2;
    }
    std::string answer;
    {
        WorkerPool pool(2);
        ShellHandle app;
        auto capture = std::make_shared<Capture>();
        auto reply = capture->answer();
        if (!dispatch_command(CommandCall{argv[1], brenik::WipedJson<nlohmann::json>(std::move(args)), capture}, app, pool)) {
            std::fprintf(stderr, "%s\n", unknown_command_text(argv[1]).c_str());
            return 2;
        }
        answer = reply.get();
    }
    std::printf("%s\n", answer.c_str());
    return 0;
}
