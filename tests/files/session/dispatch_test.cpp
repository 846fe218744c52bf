// The file commands as the page reaches them: a command name and a JSON object in, one
// reply (or rejection) out, through the dispatcher and its worker pool.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "support/file_io.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bytes.hpp"
#include "app/dispatcher.hpp"
#include "session.hpp"

#include <gtk/gtk.h>

using namespace vantorel_vault_lib;
using brenik::test::TempDir;
using nlohmann::json;

namespace {

// Keeps the reply as raw text so that tests can compare it exactly, including the order of members
// and nulls.
struct Answer {
    bool resolved = false;
    std::string value;  // the compact reply, or the rejection text
};

// Turns the callback-style reply into a future. The promise takes one value, so a second resolve
// or reject for the same call throws std::future_error.
class Capture : public ReplyChannel {
public:
    void resolve(const nlohmann::ordered_json& value) override { done_.set_value({true, value.dump()}); }
    void reject(const std::string& text) override { done_.set_value({false, text}); }
    std::future<Answer> answer() { return done_.get_future(); }

private:
    std::promise<Answer> done_;
};

// Sends one command through the dispatcher and waits for its answer, so the test body reads as a
// plain sequence of calls.
Answer call(const std::string& name, json args) {
    // Static, so all calls share one pool of workers that lives until the program ends.
    static WorkerPool pool(8);
    ShellHandle app;
    auto capture = std::make_shared<Capture>();
    // The future is taken before the command is dispatched, because get_future may be called once
    // and the answer can arrive on another thread right away.
    auto answer = capture->answer();
    EXPECT_TRUE(dispatch_command(CommandCall{name, brenik::WipedJson<json>(std::move(args)), capture}, app, pool)) << name;
    // Blocks with no time limit: capture is still held here, so a command that never answers hangs
    // the test instead of breaking the promise.
    return answer.get();
}

}  // namespace

TEST(FileCommandsThroughTheDispatcher, PageCallsAndReplies) {
    if (!files_session::g_main_loop_running) GTEST_SKIP();
    TempDir dir;
    brenik::test::write_file(dir / "note.txt", "from the page");

    Answer size = call("get_file_size", {{"filePath", dir / "note.txt"}});
    EXPECT_TRUE(size.resolved);
    // The reply is the JSON number in text form; "from the page" is 13 bytes long.
    EXPECT_EQ(size.value, "13");
    Answer missing = call("get_file_size", {{"filePath", dir / "none"}});
    EXPECT_FALSE(missing.resolved);
    // A rejection carries plain text, without the quotes that a dumped JSON string would have.
    EXPECT_EQ(missing.value, "File not found");

    // The page's own call: outputPath null; settings from the (fresh) settings file.
    Answer encrypted = call("encrypt_file", {{"filePath", dir / "note.txt"},
                                             {"outputPath", nullptr},
                                             {"certificateParams", nullptr},
                                             {"encryptionMode", "PASSWORD"}});
    ASSERT_TRUE(encrypted.resolved) << encrypted.value;
    json reply = json::parse(encrypted.value);
    // rfind with position 0 tests for a prefix. It looks at the raw text because json::parse sorts
    // the members by name and would hide their order.
    EXPECT_EQ(encrypted.value.rfind(R"({"success":true,"outputPath":")", 0), 0u) << encrypted.value;
    EXPECT_EQ(reply["outputPath"], dir.file("vantorel_note.cry"));

    Answer info = call("get_file_info", {{"filePath", dir / "vantorel_note.cry"}});
    ASSERT_TRUE(info.resolved) << info.value;
    // The whole text is compared, which pins the member order and the explicit null. No password
    // is sent, so the stored file name can be read without one.
    EXPECT_EQ(info.value,
              R"({"version":"1.0","cipherAlgo":"AES-GCM_AAD_256","encryptionMode":"PASSWORD","kdfAlgo":"PBKDF2",)"
              R"("fileName":"note.txt","isStreaming":false,"chunkCount":null,"encryptedSize":15,)"
              R"("supportsCertificate":false})");

    // A wrong password is an ordinary reply with success false, not a rejection, and it still
    // names the stored file.
    Answer wrong = call("decrypt_file", {{"filePath", dir / "vantorel_note.cry"}, {"password", "nope"}, {"outputPath", nullptr}});
    EXPECT_EQ(wrong.value,
              R"({"success":false,"outputPath":"","fileName":"note.txt","errorKey":"BRENIK_ERROR_INVALID_PASSWORD",)"
              R"("errorMessage":"Invalid password"})");

    // Uses the password generated by the encryption above. The original note.txt is still there,
    // so the decrypted copy is named note-1.txt and does not overwrite it.
    Answer decrypted = call("decrypt_file", {{"filePath", dir / "vantorel_note.cry"},
                                             {"password", reply["password"]},
                                             {"outputPath", nullptr}});
    EXPECT_EQ(decrypted.value, R"({"success":true,"outputPath":")" + dir.file("note-1.txt") +
                                   R"(","fileName":"note.txt","errorKey":null,"errorMessage":null})");
    EXPECT_EQ(brenik::test::read_file(dir / "note-1.txt"), "from the page");

    // certificateParams in its array form; nobody configured and an unknown recipient.
    Answer refused = call("encrypt_file", {{"filePath", dir / "note.txt"},
                                           {"certificateParams", json::array({"0102", "Stranger"})},
                                           {"encryptionMode", "CERTIFICATE"}});
    // The two-element array is taken as serial number and common name. Since a recipient was
    // given, the error is about that recipient and not about a missing certificate.
    EXPECT_EQ(refused.value,
              R"({"success":false,"outputPath":"","password":"","errorKey":"recipientCertificateNotFound",)"
              R"("errorMessage":"Recipient certificate not found"})");
    Answer short_array = call("encrypt_file", {{"filePath", dir / "note.txt"},
                                               {"certificateParams", json::array({"0102"})},
                                               {"encryptionMode", "CERTIFICATE"}});
    EXPECT_FALSE(short_array.resolved) << "the shell rejects a one-element array";

    // Without a display the outcome of the copy does not count; the call must still be accepted
    // and answered.
    ASSERT_TRUE(call("copy_to_clipboard", {{"text", "pw"}}).resolved || gdk_display_get_default() == nullptr);
}
