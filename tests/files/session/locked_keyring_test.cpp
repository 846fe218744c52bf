// A locked Secret Service asks the user to unlock it when a command needs one of its items.
// While that prompt is up (the test prompter answers only after a delay), the window's thread
// goes on answering the page's calls. Run with the test prompter (keyring_session.sh --prompter).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/auth_storage.hpp"
#include "commands/encrypt_commands.hpp"
#include "commands/service_context.hpp"
#include "platform/secret_items.hpp"
#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "session.hpp"

using namespace vantorel_vault_lib;
using namespace std::chrono_literals;
using brenik::test::TempDir;
using commands::PlainReply;
using nlohmann::json;

namespace {

constexpr auto kPromptUp = 3s;             // how long the prompter leaves each prompt unanswered
constexpr auto kWindowAnswers = 200ms;     // the most a call to the window may take meanwhile

int prompts_shown(const std::string& count_file) { return std::stoi(brenik::test::read_file(count_file)); }

void lock_the_keyring() {
    brenik::test::must_run(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
}

std::string make_p12(const TempDir& dir, const std::string& name) {
    const std::string key = dir / (name + ".key"), pem = dir / (name + ".pem"), p12 = dir / (name + ".p12");
    brenik::test::must_run("openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj /CN=" + name + " -keyout " + key +
                           " -out " + pem + " -addext keyUsage=critical,keyEncipherment 2>/dev/null");
    brenik::test::must_run("openssl pkcs12 -export -inkey " + key + " -in " + pem + " -out " + p12 +
                           " -passout pass:pw 2>/dev/null");
    return p12;
}

// The test prompter counts its prompts in a file; it answers each with the text of "<file>.answer",
// or dismisses it while there is none, after the seconds of "<file>.delay" (at once without).
class LockedKeyring : public testing::Test {
protected:
    void SetUp() override {
        if (!files_session::g_main_loop_running) GTEST_SKIP();
        const char* count = std::getenv("BRENIK_PROMPT_COUNT");
        ASSERT_TRUE(count) << "run under keyring_session.sh --prompter";
        count_file = count;
        answer = count_file + ".answer";
        delay = count_file + ".delay";
        std::remove(answer.c_str());
        std::remove(delay.c_str());
    }
    void TearDown() override {
        if (count_file.empty()) return;
        std::remove(answer.c_str());
        std::remove(delay.c_str());
    }

    std::string count_file, answer, delay;
};

}  // namespace

TEST_F(LockedKeyring, TheWindowAnswersWhileAnUnlockPromptIsUp) {
    TempDir dir;

    // Unlocked: an identity, a document for it, a remembered sign-in.
    PlainReply imported = brenik::test::call_command(
        "import_p12_certificate", {{"filePath", make_p12(dir, "Holder")}, {"password", "pw"}});
    ASSERT_TRUE(imported.ok && imported.value["success"].get<bool>()) << imported.value.dump() << imported.rejection;
    const std::string serial = imported.value["certificate"]["serialNumber"];
    brenik::test::write_file(dir / "plain.txt", "behind a locked keyring");
    commands::VaultSettings settings;
    settings.encryption_mode = "CERTIFICATE";
    settings.my_id_serial_number = serial;
    settings.my_id_common_name = "Holder";
    commands::Reply made = commands::encrypt_commands::encrypt_file_with_settings(
        [&] { return settings; }, dir / "plain.txt", dir.file("doc.cry"), std::nullopt, "CERTIFICATE");
    ASSERT_TRUE(made["success"].get<bool>()) << made.dump();
    ASSERT_EQ(credentials::save(*brenik::platform::system_secret_items(), "me@example.com",
                                brenik::Secret::from_text("remembered")),
              std::nullopt);

    std::ofstream(answer) << "pw";
    std::ofstream(delay) << std::chrono::duration<double>(kPromptUp).count();
    const std::string second_p12 = make_p12(dir, "Second");
    struct Call {
        std::string name;
        json args;
        std::function<void(const PlainReply&)> check;
    };
    const auto decrypted_into = [&](const std::string& output) {
        return [&, output](const PlainReply& reply) {
            EXPECT_TRUE(reply.value["success"].get<bool>()) << reply.value.dump();
            EXPECT_EQ(brenik::test::read_file(output), "behind a locked keyring");
        };
    };
    const Call calls[] = {
        {"decrypt_file_with_certificate",
         {{"filePath", dir / "doc.cry"}, {"certificateSerialNumber", serial}, {"certificateCommonName", "Holder"},
          {"outputPath", dir / "named.txt"}},
         decrypted_into(dir / "named.txt")},
        {"decrypt_file_with_any_certificate", {{"filePath", dir / "doc.cry"}, {"outputPath", dir / "any.txt"}},
         decrypted_into(dir / "any.txt")},
        {"get_stored_credentials", json::object(),
         [](const PlainReply& reply) { EXPECT_EQ(reply.value["email"], "me@example.com") << reply.value.dump(); }},
        {"import_p12_certificate", {{"filePath", second_p12}, {"password", "pw"}},
         [](const PlainReply& reply) { EXPECT_TRUE(reply.value["success"].get<bool>()) << reply.value.dump(); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        lock_the_keyring();
        const int shown_before = prompts_shown(count_file);
        const auto started = std::chrono::steady_clock::now();
        auto answer = brenik::test::start_command_on_main_thread(call.name, call.args);
        // Handed on at once (a margin for a loaded machine: the prompt stays up for seconds).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the dispatch waited for the prompt";
        while (prompts_shown(count_file) == shown_before && std::chrono::steady_clock::now() - started < 60s) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(prompts_shown(count_file), shown_before + 1) << "no unlock prompt came";

        // The prompt is up: the window answers another call at once. A loaded machine may hold
        // back one answer, so up to three calls are made, and one must be answered in time while
        // the prompt is surely still up: a window that waits for the prompt answers none then.
        const auto prompt_seen = std::chrono::steady_clock::now();
        std::vector<double> waited;
        bool answered_in_time = false;
        while (!answered_in_time && waited.size() < 3) {
            const auto asked = std::chrono::steady_clock::now();
            PlainReply platform = brenik::test::start_command_on_main_thread("get_platform").get();
            const auto answered = std::chrono::steady_clock::now();
            EXPECT_EQ(platform.value, "linux");
            waited.push_back(std::chrono::duration<double>(answered - asked).count());
            answered_in_time = answered - asked < kWindowAnswers && answered - prompt_seen < kPromptUp / 2;
        }
        EXPECT_TRUE(answered_in_time) << "the window took " << testing::PrintToString(waited)
                                      << " s to answer while the prompt was up";
        EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "answered before the prompt was";

        const PlainReply reply = answer.get();
        ASSERT_TRUE(reply.ok) << reply.rejection;
        call.check(reply);
    }
}

// Signing out and forgetting the remembered login (what unticking Save credentials asks for) remove
// items of a locked keyring: each asks once to unlock it; a dismissed prompt is answered as a
// failure and what was stored stays, an answered one removes it.
TEST_F(LockedKeyring, SigningOutAndForgettingTheLoginUnlockFirst) {
    auto ctx = commands::current_service_context();
    ASSERT_TRUE(ctx->token_storage().save_token("e30.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln"));
    ASSERT_EQ(credentials::save(*ctx->secrets, "me@example.com", brenik::Secret::from_text("remembered")),
              std::nullopt);

    struct Case {
        std::string command;
        std::function<bool()> stored;
        std::string success;
    };
    const Case cases[] = {
        {"logout", [&] { return ctx->token_storage().get_token().has_value(); },
         R"({"success":true,"errorKey":null})"},
        {"clear_stored_credentials", [&] { return credentials::get_email(*ctx->secrets).has_value(); }, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(answer.c_str());
        lock_the_keyring();
        const int shown = prompts_shown(count_file);
        PlainReply dismissed = brenik::test::start_command_on_main_thread(c.command).get();
        ASSERT_TRUE(dismissed.ok) << dismissed.rejection;
        EXPECT_EQ(dismissed.value.dump(), R"({"success":false,"errorKey":"signInNotRemoved"})");
        EXPECT_EQ(prompts_shown(count_file), shown + 1);

        std::ofstream(answer) << "pw";
        EXPECT_TRUE(c.stored()) << "removed although the prompt was dismissed";
        EXPECT_EQ(prompts_shown(count_file), shown + 2);

        lock_the_keyring();
        PlainReply answered = brenik::test::start_command_on_main_thread(c.command).get();
        ASSERT_TRUE(answered.ok) << answered.rejection;
        EXPECT_EQ(answered.value.dump(), c.success);
        EXPECT_EQ(prompts_shown(count_file), shown + 3);
        EXPECT_FALSE(c.stored()) << "still stored after the unlock was answered";
    }
}

// Opening the login form reads the remembered login. A dismissed unlock prompt fails that read,
// and the reply says so: were it "nothing stored", the page would forget the login for good.
TEST_F(LockedKeyring, AFailedReadOfTheRememberedLoginIsNoEmptyOne) {
    auto ctx = commands::current_service_context();
    ASSERT_EQ(credentials::save(*ctx->secrets, "me@example.com", brenik::Secret::from_text("remembered")),
              std::nullopt);

    lock_the_keyring();
    const int shown = prompts_shown(count_file);
    PlainReply dismissed = brenik::test::start_command_on_main_thread("get_stored_credentials_with_password").get();
    ASSERT_TRUE(dismissed.ok) << dismissed.rejection;
    EXPECT_EQ(dismissed.value.dump(),
              R"({"success":false,"hasCredentials":false,"email":null,"password":null,"errorKey":"BRENIK_ERROR_IO"})");
    EXPECT_EQ(prompts_shown(count_file), shown + 1);

    std::ofstream(answer) << "pw";
    lock_the_keyring();
    PlainReply answered = brenik::test::start_command_on_main_thread("get_stored_credentials_with_password").get();
    ASSERT_TRUE(answered.ok) << answered.rejection;
    EXPECT_EQ(answered.value.dump(),
              R"({"success":true,"hasCredentials":true,"email":"me@example.com","password":"remembered","errorKey":null})");
    EXPECT_EQ(prompts_shown(count_file), shown + 2);
    ASSERT_TRUE(credentials::clear(*ctx->secrets));
}
