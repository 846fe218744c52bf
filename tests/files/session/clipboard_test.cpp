// The clipboard commands on a real X display (Xvfb), read back with xclip while this program
// runs and serves the clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/commands/command_calls.hpp"
#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "commands/clipboard_commands.hpp"
#include "commands/command_bodies.hpp"
#include "runtime/main_thread.hpp"
#include "session.hpp"

using namespace vantorel_vault_lib;

namespace {

std::string clipboard_text() {
    std::string out;
    brenik::test::run_program({"xclip", "-o", "-selection", "clipboard"}, &out);
    return out;
}

bool we_own_clipboard() {
    return call_on_main_thread([] { return commands::clipboard_commands::clipboard_holds_our_text_on_main_thread(); })
        .value_or(false);
}

// Another program (xclip) takes the clipboard with `text`, as a user's copy would.
void copy_elsewhere(const std::string& text) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[0], 0);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        ::execlp("xclip", "xclip", "-i", "-selection", "clipboard", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[0]);
    ASSERT_EQ(::write(pipefd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipefd[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);  // xclip leaves a child behind that serves until it loses the clipboard
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(Clipboard, CopyClearAndTheUsersOwnCopy) {
    if (!files_session::g_main_loop_running || gdk_display_get_default() == nullptr) GTEST_SKIP() << "no display";

    commands::PlainReply copied = brenik::test::call_command("copy_to_clipboard", {{"text", "Xy7!pass@word1"}});
    ASSERT_TRUE(copied.ok) << copied.rejection;
    EXPECT_TRUE(copied.value.is_null());
    EXPECT_EQ(clipboard_text(), "Xy7!pass@word1");

    commands::PlainReply cleared = brenik::test::call_command("clear_clipboard");
    ASSERT_TRUE(cleared.ok) << cleared.rejection;
    EXPECT_TRUE(cleared.value.is_null());
    EXPECT_EQ(clipboard_text(), "");

    // An empty copy leaves the clipboard empty too.
    ASSERT_TRUE(brenik::test::call_command("copy_to_clipboard", {{"text", ""}}).ok);
    EXPECT_EQ(clipboard_text(), "");

    // The user copies something else after our password: clearing leaves it alone.
    ASSERT_TRUE(brenik::test::call_command("copy_to_clipboard", {{"text", "generated-password"}}).ok);
    EXPECT_EQ(clipboard_text(), "generated-password");
    copy_elsewhere("the user's own text");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (we_own_clipboard() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(we_own_clipboard()) << "the program noticed it lost the clipboard";
    ASSERT_TRUE(brenik::test::call_command("clear_clipboard").ok);
    EXPECT_EQ(clipboard_text(), "the user's own text");

    // Taking the clipboard back ends the other program's hold (and its helper process).
    ASSERT_TRUE(brenik::test::call_command("copy_to_clipboard", {{"text", "last"}}).ok);
    EXPECT_EQ(clipboard_text(), "last");
    ASSERT_TRUE(brenik::test::call_command("clear_clipboard").ok);
}

#ifdef BRENIK_AUTOMATION
namespace {

bool clipboard_reads_within(const std::string& expected, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (clipboard_text() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return clipboard_text() == expected;
}

}  // namespace

// The program's own deadline (shortened through the test builds' switch) clears what it copied
// without the page, and leaves alone what someone else copied meanwhile.
TEST(Clipboard, DeadlineClearsOnlyOurCopy) {
    if (!files_session::g_main_loop_running || gdk_display_get_default() == nullptr) GTEST_SKIP() << "no display";
    ::setenv("BRENIK_TEST_CLIPBOARD_SECONDS", "1", 1);

    ASSERT_TRUE(commands::copy_to_clipboard(brenik::Secret::from_text("deadline password")).ok);
    EXPECT_EQ(clipboard_text(), "deadline password");
    EXPECT_TRUE(clipboard_reads_within("", std::chrono::seconds(10))) << clipboard_text();

    ASSERT_TRUE(commands::copy_to_clipboard(brenik::Secret::from_text("another password")).ok);
    copy_elsewhere("copied after it");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the deadline has passed
    EXPECT_EQ(clipboard_text(), "copied after it");

    ::unsetenv("BRENIK_TEST_CLIPBOARD_SECONDS");
    ASSERT_TRUE(commands::copy_to_clipboard(brenik::Secret::from_text("last")).ok);
    ASSERT_TRUE(commands::clear_clipboard().ok);
}
#endif
