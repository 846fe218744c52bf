// Calls the commands that take a password as the window does: each call is a script value
// handed to the bridge's reader and routed by the bridge (to the window's command handler, or to
// a shell service), and its reply is made the page's value. Then main returns, and a debugger
// dumps the memory at the exit that follows and looks for the passwords. They come in on
// standard input, a line each, so that no other copy exists but the ones the program makes:
//   the sign-in password, the SMS one, the document's, the PKCS#12 file's, the two
//   certificate decryptions', the one copied to the clipboard, one in a call that is refused
//   for its frame, the account commands' (login, create_account, verify_reset_code, the current
//   and the new one of change_password), and one each in a call refused for a mistyped argument,
//   a call of an unknown command and a shell operation's call.
//   memory_probe <service base URL> <CA file> <e-mail> <document> <decrypted output>
#include <jsc/jsc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "commands/service_context.hpp"
#include "config/application_context.hpp"
#include "runtime/main_thread.hpp"
#include "shell/bridge.hpp"
#include "shell/call_message.hpp"
#include "shell/running_shell.hpp"
#include "utils/secret.hpp"
#include "utils/uuid.hpp"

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

// The page's script context: calls are made in it, and replies become its values there.
// `frame_key` is the key its calls are signed with; the bridge takes only `main_frame_key`.
struct Page {
    JSCContext* context;
    std::string frame_key;
    std::string main_frame_key;
};

// A password and the argument key it is sent under.
struct SecretArgument {
    const char* key;
    const brenik::Secret* secret;
};

// A call as the page's wrapper posts it, {cmd, args, frame}, with the passwords (if any) as the
// last arguments.
JSCValue* page_message(const Page& page, const char* cmd, const Json& fields,
                       const std::vector<SecretArgument>& secrets) {
    JSCValue* args = jsc_value_new_object(page.context, nullptr, nullptr);
    for (const auto& [key, value] : fields.items()) {
        JSCValue* field = jsc_value_new_from_json(page.context, value.dump().c_str());
        jsc_value_object_set_property(args, key.c_str(), field);
        g_object_unref(field);
    }
    for (const SecretArgument& argument : secrets) {
        GBytes* bytes = g_bytes_new_static(argument.secret->data(), argument.secret->size());
        JSCValue* field = jsc_value_new_string_from_bytes(page.context, bytes);
        g_bytes_unref(bytes);
        jsc_value_object_set_property(args, argument.key, field);
        g_object_unref(field);
    }
    JSCValue* message = jsc_value_new_object(page.context, nullptr, nullptr);
    JSCValue* name = jsc_value_new_string(page.context, cmd);
    JSCValue* frame = jsc_value_new_string(page.context, page.frame_key.c_str());
    jsc_value_object_set_property(message, "cmd", name);
    jsc_value_object_set_property(message, "args", args);
    jsc_value_object_set_property(message, "frame", frame);
    g_object_unref(name);
    g_object_unref(frame);
    g_object_unref(args);
    return message;
}

// Answers as the window's reply does: the reply's text becomes a string value of the page's
// context, on the main thread. What the probe prints of it names no password.
class PageReply final : public ReplyChannel {
public:
    PageReply(const Page& page, const brenik::Secret* remembered) : page_(page), remembered_(remembered) {}

    void resolve(const nlohmann::ordered_json& value) override {
        brenik::SecretText text = shell::reply_text(value);
        run_on_main_thread([&] {
            JSCValue* reply = jsc_value_new_string(page_.context, text.c_str());
            g_object_unref(reply);
            if (remembered_)
                summary_ = std::string_view(text).find(remembered_->text()) != std::string_view::npos
                               ? "the remembered password came back"
                               : "no remembered password";
            else
                summary_ = text.c_str();
            done_ = true;
        });
    }
    void reject(const std::string& text) override {
        run_on_main_thread([&] {
            summary_ = "rejected: " + text;
            done_ = true;
        });
    }

    bool done() const { return done_; }
    const std::string& summary() const { return summary_; }

private:
    const Page& page_;
    const brenik::Secret* remembered_;
    std::string summary_;
    bool done_ = false;  // set and read on the main thread only
};

// One call through the bridge's reader and its routing, answered before it returns.
std::string call(const Page& page, shell::Shell& bridge, const char* cmd, const Json& fields,
                 const std::vector<SecretArgument>& secrets = {}, const brenik::Secret* remembered = nullptr) {
    JSCValue* message = page_message(page, cmd, fields, secrets);
    shell::PageCall read = shell::read_page_call(message, page.main_frame_key);
    g_object_unref(message);
    auto reply = std::make_shared<PageReply>(page, remembered);
    shell::route_page_call(&bridge, std::move(read), reply);
    while (!reply->done()) g_main_context_iteration(nullptr, TRUE);
    return reply->summary();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: memory_probe <service base URL> <CA file> <e-mail> <document> <output>\n");
        return 2;
    }
    std::ifstream ca(argv[2]);
    std::ostringstream pem;
    pem << ca.rdbuf();
    auto config = brenik::api::service_config_for(argv[1], "com.vantorel.radir.probe-token", "linux");
    config.extra_root_pem = pem.str();
    commands::set_service_context(
        commands::ServiceContext{config, std::make_shared<brenik::platform::MemorySecretItems>()});
    mark_main_thread();
    // No compiled scripts: the engine would reserve a gigabyte for them, all of it in the dump.
    g_setenv("JSC_useJIT", "false", TRUE);

    std::vector<std::string> lines;
    {
        const std::string main_frame_key = *brenik::new_uuid_v4();
        Page page{jsc_context_new(), main_frame_key, main_frame_key};
        // One worker, so that every run's calls go the same way; it lives on to the exit, as the
        // window's pool does: an ending thread has the system drop its stack's pages.
        WorkerPool& pool = *new WorkerPool(1);
        // The bridge's state as the window has it, with the window's command handler; no shell
        // service of its own is registered (the probe's shell operation is the shell's own).
        std::vector<std::unique_ptr<shell::ShellService>> services;
        ShellHandle app;
        shell::Shell bridge;
        bridge.context = generate_application_context();
        bridge.services = &services;
        bridge.handler = [&](CommandCall command) { answer_page_command(std::move(command), app, pool); };
        bridge.main_frame_key = main_frame_key;
        brenik::Secret sign_in = read_line(), sms = read_line(), document = read_line(), p12 = read_line(),
                       certificate = read_line(), any_certificate = read_line(), copied = read_line(),
                       unsigned_call = read_line(), login = read_line(), new_account = read_line(),
                       reset = read_line(), current = read_line(), changed = read_line(), mistyped = read_line(),
                       unknown = read_line(), service = read_line();
        const std::string missing = std::string(argv[4]) + ".missing";
        auto run = [&](const char* what, const std::string& reply) { lines.push_back(what + (": " + reply)); };
        run("login_and_save", call(page, bridge, "login_and_save", {{"email", argv[3]}}, {{"password", &sign_in}}));
        run("send_sms", call(page, bridge, "send_sms", {{"phoneNumber", "+33600000000"}, {"language", "en"}},
                             {{"password", &sms}}));
        run("decrypt_file", call(page, bridge, "decrypt_file", {{"filePath", argv[4]}, {"outputPath", argv[5]}},
                                 {{"password", &document}}));
        // The files below do not exist: their passwords still travel the whole way to the command.
        run("import_p12_certificate",
            call(page, bridge, "import_p12_certificate", {{"filePath", missing}}, {{"password", &p12}}));
        run("decrypt_file_with_certificate",
            call(page, bridge, "decrypt_file_with_certificate",
                 {{"filePath", missing}, {"certificateSerialNumber", "01"}, {"certificateCommonName", "Probe"}},
                 {{"certificatePassword", &certificate}}));
        run("decrypt_file_with_any_certificate", call(page, bridge, "decrypt_file_with_any_certificate",
                                                      {{"filePath", missing}}, {{"p12Password", &any_certificate}}));
        run("copy_to_clipboard", call(page, bridge, "copy_to_clipboard", Json::object(), {{"text", &copied}}));
        // A subframe's call arrives unsigned: refused, and read all the same.
        const Page subframe{page.context, "", main_frame_key};
        run("unsigned decrypt_file", call(subframe, bridge, "decrypt_file", {{"filePath", argv[4]}},
                                          {{"password", &unsigned_call}}));
        // The account commands reach the service; a wrong password or code is refused there.
        run("login", call(page, bridge, "login", {{"email", argv[3]}}, {{"password", &login}}));
        run("create_account", call(page, bridge, "create_account",
                                   {{"username", "probe"}, {"email", "new-probe@example.org"}, {"language", "en"}},
                                   {{"password", &new_account}}));
        run("verify_reset_code", call(page, bridge, "verify_reset_code", {{"email", argv[3]}, {"code", "000000"}},
                                      {{"newPassword", &reset}}));
        run("change_password", call(page, bridge, "change_password", Json::object(),
                                    {{"currentPassword", &current}, {"newPassword", &changed}}));
        // Calls that never reach a command body: an argument of the wrong type before the password,
        // a name no command has, and an operation of the shell itself.
        run("mistyped decrypt_file",
            call(page, bridge, "decrypt_file", {{"filePath", 42}}, {{"password", &mistyped}}));
        run("unknown command", call(page, bridge, "decrypt_files", {{"filePath", argv[4]}}, {{"password", &unknown}}));
        run("app:version", call(page, bridge, "app:version", Json::object(), {{"password", &service}}));
        run("get_stored_credentials_with_password",
            call(page, bridge, "get_stored_credentials_with_password", Json::object(), {}, &sign_in));
        g_object_unref(page.context);
    }
    commands::set_service_context(commands::ServiceContext{});
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);  // the debugger stops the program at exit, before stdio would flush
    return 0;
}
