// The dispatcher's table, its sync/async split, its argument rules and the
// reply records of the bodies it owns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/dispatcher.hpp"
#include "commands/service_context.hpp"

namespace vantorel_vault_lib {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Collects the one answer of a call.
class Recorder final : public ReplyChannel {
public:
    // Both outcomes become one prefixed string, so a test compares the kind of reply and its
    // content at once. The ordered JSON type keeps its member order in the dump, which makes the
    // order part of the expected text.
    void resolve(const nlohmann::ordered_json& value) override { finish("ok:" + value.dump()); }
    void reject(const std::string& text) override { finish("error:" + text); }

    // Does not block, unlike get(), so it can tell an answer given during the dispatch from one
    // that comes later.
    bool answered() const { return answers_ > 0; }
    int answers() const { return answers_; }
    // Read this only once answered() is true or get() has returned an answer. The field is not
    // atomic; finish() writes it before it raises the count and sets the promise, and that order
    // makes the id visible to the reading thread.
    std::thread::id thread() const { return thread_; }
    // Waits for the answer ("ok:<json>" or "error:<text>").
    std::string get() { return future_.wait_for(10s) == std::future_status::ready ? future_.get() : "timeout"; }

private:
    void finish(std::string text) {
        thread_ = std::this_thread::get_id();
        // A promise throws when it is set a second time, so only the first answer sets it. Later
        // answers still raise the count, which is how a test can see a call answered twice.
        if (++answers_ == 1) promise_.set_value(std::move(text));
    }
    std::promise<std::string> promise_;
    // Shared, so get() may be called again after the text has been read. It is initialised from
    // promise_, which must therefore stay declared above it.
    std::shared_future<std::string> future_ = promise_.get_future().share();
    std::atomic<int> answers_{0};
    std::thread::id thread_;
};

// Gives each test its own shell handle and pool, on top of a data folder and service context set
// once per suite. A call goes from answer() through call() into dispatch_command with a Recorder
// as its reply channel, and the reply text comes back through that recorder's future, whichever
// thread produced it.
class DispatcherTest : public ::testing::Test {
protected:
    // ArgumentRules inherits this and is a suite of its own, so it runs again there. The path
    // depends only on the process id and is the same both times; the folder is created anew after
    // the other suite's teardown removed it. The environment variable is set before a test's pool
    // exists, so no worker of that pool can read it halfway.
    static void SetUpTestSuite() {
        // Bodies that touch the data folder must never reach the user's.
        folder() = (std::filesystem::temp_directory_path() / ("dispatcher-test-" + std::to_string(::getpid())))
                       .string();
        std::filesystem::create_directories(folder());
        ::setenv("XDG_DATA_HOME", folder().c_str(), 1);
        // The account and transfer bodies: an in-memory secret store and a service that
        // refuses connections, so no test reaches the user's keyring or the network.
        commands::set_service_context(commands::ServiceContext{
            brenik::api::service_config_for("https://127.0.0.1:1/auth/api", "test.token", "linux"),
            std::make_shared<brenik::platform::MemorySecretItems>()});
    }
    static void TearDownTestSuite() {
        // With the error code overload a failed removal does not throw out of the teardown; the
        // folder is then left behind.
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
    // Returns a reference to a local static, so the set-up can assign the path and the teardown
    // can read it without a separately defined static member.
    static std::string& folder() {
        static std::string path;
        return path;
    }

    // Dispatches and returns (taken, recorder).
    std::pair<bool, std::shared_ptr<Recorder>> call(const std::string& name, Json args) {
        auto rec = std::make_shared<Recorder>();
        // The recorder is handed over as the reply channel while the test keeps its own reference,
        // so the answer can be read after the dispatch has returned.
        bool taken = dispatch_command(CommandCall{name, brenik::WipedJson<Json>(std::move(args)), rec}, handle_, pool_);
        return {taken, rec};
    }
    // For names that must be taken. The expectation does not stop the function, so a name that is
    // not taken and not answered costs the full ten seconds of get() and then yields "timeout".
    std::string answer(const std::string& name, Json args) {
        auto [taken, rec] = call(name, std::move(args));
        EXPECT_TRUE(taken) << name;
        return rec->get();
    }

    ShellHandle handle_;
    // Declared after handle_, so it is destroyed first and the handle still exists while the pool
    // goes away.
    WorkerPool pool_{16};
};

// Compares the table with the two lists in both directions. Each entry must be in the list its own
// flag points to, and as 8 + 25 equals the table's 33 distinct names, no listed name can be absent
// from the table. A new command needs a list entry and new counts here.
TEST_F(DispatcherTest, TableHoldsThe33CommandsWithTheirSplit) {
    // Every command that reaches the Secret Service runs on the pool: a locked one prompts.
    const std::set<std::string> sync = {
        "get_settings", "save_settings", "save_identity", "list_certificates", "list_identity_certificates",
        "import_certificate", "get_platform", "get_transfer_limits"};
    const std::set<std::string> async = {
        "encrypt_file", "decrypt_file", "decrypt_file_with_certificate", "decrypt_file_with_any_certificate",
        "get_file_info", "get_file_size", "copy_to_clipboard", "clear_clipboard", "login", "login_and_save",
        "auto_login", "create_account", "forgot_password", "verify_reset_code", "change_password", "upload_file",
        "get_transfer_history", "delete_transfer", "send_sms", "import_p12_certificate", "logout",
        "check_auth_status", "get_stored_credentials", "get_stored_credentials_with_password",
        "clear_stored_credentials"};
    ASSERT_EQ(command_table().size(), 33u);
    std::set<std::string> seen;
    for (const auto& c : command_table()) {
        std::string name(c.name);
        // Inserting a repeated name fails, so a duplicate cannot make up for a missing command in
        // the total of 33.
        EXPECT_TRUE(seen.insert(name).second) << name;
        // The entry's flag selects the list to search: get_platform marked for the pool would be
        // looked up in async and give 0 instead of 1.
        EXPECT_EQ(c.runs == CommandRuns::Synchronously ? sync.count(name) : async.count(name), 1u) << name;
        // The bounds are tight: "login" has 5 characters and
        // "get_stored_credentials_with_password" has 36.
        EXPECT_GE(name.size(), 5u);
        EXPECT_LE(name.size(), 36u);
    }
    EXPECT_EQ(sync.size(), 8u);
    EXPECT_EQ(async.size(), 25u);
}

// Dispatches the whole table before waiting for any worker, so bodies on the pool may overlap. The
// recorders are kept in a list because their answers are collected afterwards.
TEST_F(DispatcherTest, EveryNameIsTakenAndAnsweredOnce) {
    std::vector<std::pair<std::string, std::shared_ptr<Recorder>>> calls;
    for (const auto& c : command_table()) {
        std::string name(c.name);
        // Empty arguments: a rejection for a missing argument, or the body's reply.
        auto [taken, rec] = call(name, Json::object());
        EXPECT_TRUE(taken) << name;
        // Looked at right after the dispatch returns, without waiting. Nothing is asked of the
        // pool's commands here, since a quick worker may or may not have answered by now.
        if (c.runs == CommandRuns::Synchronously) {
            EXPECT_TRUE(rec->answered()) << name << " answered late";
        }
        calls.emplace_back(name, rec);
    }
    for (auto& [name, rec] : calls) EXPECT_NE(rec->get(), "timeout") << name;
    // get() returns at the first answer, so a second one could still be on its way. The pause
    // gives it time to arrive before the counts are compared.
    std::this_thread::sleep_for(50ms);
    for (auto& [name, rec] : calls) EXPECT_EQ(rec->answers(), 1) << name;
}

// A name must match in full, including case and blanks. The samples also cover lengths outside the
// table's range of 5 to 36: the empty name, "x" and the long one at the end.
TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShell) {
    for (const char* name : {"Get_platform", "get_platform ", " get_platform", "GET_PLATFORM", "", "x",
                             "get_platformx", "decrypt", "plugin:app|version",
                             "a_name_that_is_much_longer_than_any_command_in_the_table"}) {
        auto [taken, rec] = call(name, Json::object());
        EXPECT_FALSE(taken) << name;
        // A name that is not taken must leave its channel untouched, so that the caller can still
        // give the one reply.
        EXPECT_FALSE(rec->answered()) << name;
    }
    EXPECT_EQ(unknown_command_text("Get_platform"), "Unknown command: Get_platform");
}

TEST_F(DispatcherTest, SynchronousBodiesAnswerInsideTheDispatch) {
    auto [taken, rec] = call("get_platform", Json{{"anything", {1, 2}}});
    ASSERT_TRUE(taken);
    // Checked before get(), which would wait for a late answer and so hide it.
    ASSERT_TRUE(rec->answered());
    EXPECT_EQ(rec->get(), "ok:\"linux\"");
    EXPECT_EQ(rec->thread(), std::this_thread::get_id());

    // Compared as text, so member order counts too. The sizes are 5 × 1024 × 1024, 100 × 1024 ×
    // 1024 and 1024 × 1024 × 1024, and 168 hours are 7 days.
    const std::string limits =
        "ok:{\"maxFilesFree\":3,\"maxFilesGiga\":50,\"maxSizeFree\":5242880,\"maxSizeGiga\":104857600,"
        "\"expiryHoursFree\":48,\"expiryHoursGiga\":168,\"storageSizeGiga\":1073741824}";
    EXPECT_EQ(answer("get_transfer_limits", Json::object()), limits);
    EXPECT_EQ(answer("get_transfer_limits", Json{{"maxFilesFree", 9}}), limits);  // same whatever is sent
    EXPECT_EQ(answer("get_transfer_limits", Json::array()), limits);
}

// A body that fails still resolves: the failure travels as success false with an errorKey inside
// an "ok:" record. Rejection, seen as "error:", is what the argument tests below expect for
// arguments that do not bind.
TEST_F(DispatcherTest, AsynchronousBodiesAnswerFromAWorker) {
    auto [taken, rec] = call("get_transfer_history", Json::object());
    ASSERT_TRUE(taken);
    EXPECT_EQ(rec->get(),
              "ok:{\"success\":false,\"transfers\":[],\"storageUsed\":null,"
              "\"errorKey\":\"BRENIK_ERROR_API_NOT_AUTHENTICATED\"}");
    EXPECT_NE(rec->thread(), std::this_thread::get_id());
}

// Both calls are dispatched before either is waited for. Only the arrival of the two answers
// matters here, not what they say.
TEST_F(DispatcherTest, TwoAsynchronousCallsBothAnswer) {
    auto [t1, size] = call("get_file_size", Json{{"filePath", "/nonexistent/file"}});
    auto [t2, history] = call("get_transfer_history", Json::object());
    ASSERT_TRUE(t1 && t2);
    EXPECT_NE(size->get(), "timeout");
    EXPECT_NE(history->get(), "timeout");
}

// One row of the argument table. The members point to string literals, which live as long as the
// program, so rows can be copied freely into the test generator.
struct ArgumentCase {
    const char* command;
    const char* args;          // JSON text
    const char* rejected_key;  // null: the body runs
};

class ArgumentRules : public DispatcherTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Judges each row twice, through the whole dispatch and through the binders alone, and requires
// the two to agree. A change to one path only shows up here.
TEST_P(ArgumentRules, RejectBeforeTheBodyOrRunIt) {
    const ArgumentCase& c = GetParam();
    std::string reply = answer(c.command, Json::parse(c.args));
    if (c.rejected_key) {
        // Searching backwards from position 0 can match only at position 0, so this is a prefix
        // test. The cause that follows the command name is left open.
        EXPECT_EQ(reply.rfind("error:invalid args `" + std::string(c.rejected_key) + "` for command `" +
                                  c.command + "`",
                              0),
                  0u)
            << reply;
    } else {
        // Only the prefix is checked, so a body that ran and failed passes as well: decrypt_file
        // on a path under /nonexistent still answers with an "ok:" record.
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << reply;
    }
    // The binders alone (the argument fuzz target's entry) reach the same verdict and text.
    const auto checked = check_command_arguments(c.command, Json::parse(c.args));
    // The binders' text lacks the recorder's prefix, so it is added before comparing. If they
    // accepted the arguments, "(accepted)" stands in for the absent text and gives a readable
    // mismatch instead of an access to an empty optional.
    if (c.rejected_key) EXPECT_EQ("error:" + checked.value_or("(accepted)"), reply);
    else EXPECT_EQ(checked, std::nullopt);
}

// Each row becomes a test of its own. Arrays are read by position inside certificateParams and
// settings, where ["01",null] binds and ["01"] is refused as too short; as the whole argument
// value, ["/x.cry"] does not supply filePath. An unknown key in settings is accepted, a missing
// required one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    ::testing::Values(
        // required text: absent, mistyped, null, under another spelling
        ArgumentCase{"decrypt_file", R"({})", "filePath"},
        ArgumentCase{"decrypt_file", R"({"file_path":"/x.cry","password":"p"})", "filePath"},
        ArgumentCase{"decrypt_file", R"({"filePath":null,"password":"p"})", "filePath"},
        ArgumentCase{"decrypt_file", R"({"filePath":"/x.cry","password":7})", "password"},
        ArgumentCase{"get_file_size", R"({"filePath":42})", "filePath"},
        ArgumentCase{"get_file_info", R"(["/x.cry"])", "filePath"},
        ArgumentCase{"import_p12_certificate", R"({"filePath":"/x.p12"})", "password"},
        ArgumentCase{"send_sms", R"({"phoneNumber":"+1","password":"p"})", "language"},
        ArgumentCase{"create_account", R"({"username":"u","password":"p","email":"e","language":false})",
                     "language"},
        ArgumentCase{"delete_transfer", R"({"transferId":12})", "transferId"},
        // the first failing argument in table order is the one named
        ArgumentCase{"decrypt_file_with_certificate", R"({"filePath":"/x.cry"})", "certificateSerialNumber"},
        // optional text: absent and null are none; another type is refused
        ArgumentCase{"decrypt_file", R"({"filePath":"/nonexistent/x.cry","password":"p"})", nullptr},
        ArgumentCase{"decrypt_file", R"({"filePath":"/nonexistent/x.cry","password":"p","outputPath":null})",
                     nullptr},
        ArgumentCase{"decrypt_file", R"({"filePath":"/x.cry","password":"p","outputPath":5})", "outputPath"},
        ArgumentCase{"decrypt_file_with_any_certificate", R"({"filePath":"/x.cry","p12Password":[]})",
                     "p12Password"},
        // certificateParams: null/absent none, object or two-element array, nothing else
        ArgumentCase{"encrypt_file", R"({"filePath":"/nonexistent/a","encryptionMode":"PASSWORD"})", nullptr},
        ArgumentCase{"encrypt_file",
                     R"({"filePath":"/nonexistent/a","certificateParams":null,"encryptionMode":"PASSWORD"})",
                     nullptr},
        ArgumentCase{"encrypt_file",
                     R"({"filePath":"/nonexistent/a","certificateParams":{"recipientSerialNumber":"01"},"encryptionMode":"CERTIFICATE"})",
                     nullptr},
        ArgumentCase{"encrypt_file",
                     R"({"filePath":"/nonexistent/a","certificateParams":["01",null],"encryptionMode":"CERTIFICATE"})",
                     nullptr},
        ArgumentCase{"encrypt_file",
                     R"({"filePath":"/a","certificateParams":["01"],"encryptionMode":"CERTIFICATE"})",
                     "certificateParams"},
        ArgumentCase{"encrypt_file",
                     R"({"filePath":"/a","certificateParams":{"recipientCommonName":3},"encryptionMode":"X"})",
                     "certificateParams"},
        ArgumentCase{"encrypt_file", R"({"filePath":"/a","certificateParams":"01","encryptionMode":"X"})",
                     "certificateParams"},
        ArgumentCase{"encrypt_file", R"({"filePath":"/a","certificateParams":null})", "encryptionMode"},
        // settings: required object; certificate: null accepted
        ArgumentCase{"save_settings", R"({})", "settings"},
        ArgumentCase{"save_settings", R"({"settings":null})", "settings"},
        ArgumentCase{"save_settings", R"({"settings":"AES"})", "settings"},
        ArgumentCase{"save_settings", R"({"settings":{"cipherAlgo":"AES-GCM_AAD_256"}})", "settings"},
        ArgumentCase{"save_identity", R"({"certificate":{"serialNumber":"01"}})", "certificate"},
        ArgumentCase{"save_identity", R"({"certificate":7})", "certificate"},
        ArgumentCase{"save_identity", R"({"certificate":null})", nullptr},
        ArgumentCase{"save_identity", R"({})", nullptr},
        ArgumentCase{"save_settings",
                     R"({"settings":{"cipherAlgo":"AES-GCM_AAD_256","pbkdfAlgo":"PBKDF2","encryptionMode":"PASSWORD",
                         "encryptedFileFormat":"cry","myIdStorage":{"type":"unknown"},
                         "allowEncryptionWithoutSenderCert":false,"myLanguage":"en","unknownKey":1}})",
                     nullptr},
        ArgumentCase{"save_settings",
                     R"({"settings":["AES-GCM_AAD_256","PBKDF2","PASSWORD","cry",null,null,null,null,null,
                         {"type":"unknown"},false,"en"]})",
                     nullptr}));

// Relies on the suite's service context: the in-memory store holds no login, and the service
// address refuses connections.
TEST_F(DispatcherTest, RecordsOfTheAccountCommandsWithoutAServiceOrStoredLogin) {
    struct Case {
        const char* command;
        const char* args;
        const char* reply;
    };
    // Of these rows only login reports the network error. The commands that need a session report
    // that they are not authenticated, even with a complete set of arguments.
    const Case cases[] = {
        {"get_stored_credentials", "{}",
         R"({"success":true,"hasCredentials":false,"email":null,"errorKey":null})"},
        {"check_auth_status", "{}",
         R"({"success":true,"isAuthenticated":false,"tokenStatus":"missing","timeRemainingSeconds":null,"errorKey":null})"},
        {"logout", "{}", R"({"success":true,"errorKey":null})"},
        {"clear_stored_credentials", "{}", "null"},
        {"get_stored_credentials_with_password", "{}",
         R"({"success":true,"hasCredentials":false,"email":null,"password":null,"errorKey":null})"},
        {"auto_login", "{}", R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})"},
        {"login", R"({"email":"a@b.c","password":"p"})",
         R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_API_NETWORK"})"},
        {"change_password", R"({"currentPassword":"a","newPassword":"b"})",
         R"({"success":false,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})"},
        {"upload_file", R"({"filePath":"/x","recipientEmail":"r@x.y","language":"en"})",
         R"({"success":false,"transferId":null,"expiresAt":null,"storageUsed":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})"},
        {"delete_transfer", R"({"transferId":"t1"})",
         R"({"success":false,"storageUsed":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})"},
        {"send_sms", R"({"phoneNumber":"+1","password":"p","language":"en"})",
         R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})"},
    };
    // The whole text is compared, so members that are null and their order are fixed as well.
    // clear_stored_credentials has no record and must answer "ok:null".
    for (const Case& c : cases) EXPECT_EQ(answer(c.command, Json::parse(c.args)), std::string("ok:") + c.reply) << c.command;
}

}  // namespace
}  // namespace vantorel_vault_lib
