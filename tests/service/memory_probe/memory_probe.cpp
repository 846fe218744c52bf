// Signs in and sends a document's password by SMS through the dispatcher, as the page calls
// the two commands, then returns from main: a debugger dumps the memory at the exit that
// follows and looks for the passwords. They come in on standard input (the sign-in password,
// then the SMS one, a line each), so that no other copy exists but the ones the program makes.
//   memory_probe <service base URL> <CA file> <e-mail>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "commands/service_context.hpp"
#include "utils/secret.hpp"

namespace {

using namespace vantorel_vault_lib;
using Json = nlohmann::json;

// One line of standard input, read straight into a Secret.
brenik::Secret read_line() {
    brenik::Secret line;
    line.reserve(256);
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(static_cast<std::uint8_t>(c));
    c = 0;
    return line;
}

// A call's arguments as the page's bridge hands them over; the password's text is the
// call's own, as the bridge's would be.
Json arguments(Json fields, const char* key, const brenik::Secret& password) {
    std::string& text = (fields[key] = std::string()).get_ref<std::string&>();
    text.reserve(password.size() + 32);  // in its own buffer, never inside the value itself
    text.append(password.text());
    return fields;
}

class Answer final : public ReplyChannel {
public:
    void resolve(const nlohmann::ordered_json& value) override { done_.set_value(value.dump()); }
    void reject(const std::string& text) override { done_.set_value("rejected: " + text); }
    std::string get() { return done_.get_future().get(); }

private:
    std::promise<std::string> done_;
};

std::string call(WorkerPool& pool, const char* name, Json args) {
    ShellHandle app;
    auto answer = std::make_shared<Answer>();
    if (!dispatch_command(CommandCall{name, std::move(args), answer}, app, pool)) return "not taken";
    return answer->get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: memory_probe <service base URL> <CA file> <e-mail>\n");
        return 2;
    }
    std::ifstream ca(argv[2]);
    std::ostringstream pem;
    pem << ca.rdbuf();
    auto config = brenik::api::service_config_for(argv[1], "com.vantorel.radir.probe-token", "linux");
    config.extra_root_pem = pem.str();
    commands::set_service_context(
        commands::ServiceContext{config, std::make_shared<brenik::platform::MemorySecretItems>()});

    int status = 0;
    {
        WorkerPool pool(2);
        brenik::Secret sign_in = read_line();
        brenik::Secret document = read_line();
        std::string signed_in = call(pool, "login", arguments({{"email", argv[3]}}, "password", sign_in));
        std::string sent = call(pool, "send_sms",
                                arguments({{"phoneNumber", "+33600000000"}, {"language", "en"}}, "password", document));
        std::printf("login: %s\nsend_sms: %s\n", signed_in.c_str(), sent.c_str());
        std::fflush(stdout);  // the debugger stops the program at exit, before stdio would flush
        if (signed_in.find("\"success\":true") == std::string::npos) status = 1;
        if (sent.find("\"success\":true") == std::string::npos) status = 1;
    }
    commands::set_service_context(commands::ServiceContext{});
    return status;
}
