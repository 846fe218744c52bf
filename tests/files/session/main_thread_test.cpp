// Work handed to the main thread on a real GLib main loop: its result comes back, a call made
// on the main thread runs at once, and a task nobody runs is reported, never waited for.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <thread>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/command_bodies.hpp"
#include "runtime/main_thread.hpp"
#include "session.hpp"

using namespace vantorel_vault_lib;

TEST(MainThread, TaskRunsOnTheLoopThreadAndReturnsItsValue) {
    if (!files_session::g_main_loop_running) GTEST_SKIP();
    const auto worker = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on = call_on_main_thread([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(ran_on.has_value());
    EXPECT_NE(*ran_on, worker);
    EXPECT_EQ(call_on_main_thread([] { return std::string("key"); }), std::optional<std::string>("key"));

    // Inside the main thread a nested call runs inline instead of waiting on itself.
    std::optional<int> nested = call_on_main_thread([] {
        std::optional<int> inner = call_on_main_thread([] { return on_main_thread() ? 7 : -1; });
        return inner.value_or(-2);
    });
    EXPECT_EQ(nested, std::optional<int>(7));

    // Many workers at once each get their own answer.
    std::vector<std::thread> threads;
    std::vector<int> answers(16, -1);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] { answers[i] = call_on_main_thread([i] { return i * i; }).value_or(-1); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(answers[i], i * i);
}

TEST(MainThread, NoLoopMeansMainThreadCommunicationError) {
    if (!files_session::g_main_loop_running) GTEST_SKIP();
    // A process without a main loop: the hand-over fails at once, and the commands say so.
    std::string out;
    int status = brenik::test::run_program({"/proc/self/exe", "--without-main-loop", "--gtest_filter=WithoutMainLoop.*"}, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(WithoutMainLoop, TasksAreDroppedAndReported) {
    if (files_session::g_main_loop_running) GTEST_SKIP() << "runs in the child only";
    EXPECT_FALSE(run_on_main_thread([] { FAIL() << "must not run"; }));
    EXPECT_FALSE(call_on_main_thread([] { return 1; }).has_value());
    commands::PlainReply copied = brenik::test::call_command("copy_to_clipboard", {{"text", "secret"}});
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.rejection, "Main thread communication error");

    brenik::test::TempDir dir;
    brenik::test::write_file(dir / "c.cry",
                           R"({"cipherAlgo":"AES-GCM_AAD_256","content":"","encryptionMode":"CERTIFICATE",)"
                           R"("fileName":"x","kewc":{"me":null,"recipient":"QUJD"},"keyNonce":"","keyTag":"",)"
                           R"("streamingMode":false,"version":"1.0"})");
    // Certificate decryption needs no main loop: its keys are used on the command's own thread.
    commands::Reply reply = brenik::test::command_reply("decrypt_file_with_any_certificate", {{"filePath", dir / "c.cry"}});
    EXPECT_FALSE(reply["success"].get<bool>()) << reply.dump();
    EXPECT_NE(reply["errorMessage"], "Main thread communication error") << reply.dump();
}
