// The account client and the sign-in commands against the stand-in service over HTTPS,
// with the token and the remembered login in a real Secret Service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/auth.hpp"
#include "commands/auth_storage.hpp"
#include "standin.hpp"
#include "support/commands/command_calls.hpp"

namespace brenik::test {
namespace {

using Kind = BrenikError::Kind;
using nlohmann::json;
using vantorel_vault_lib::commands::ServiceContext;

// Used both as the key for scripted replies and as the tail of redirect targets, so it must stay
// equal to the path the client really requests.
constexpr const char* kLogin = "/auth/api/login.php";

Secret pw(const char* text) { return Secret::from_text(text); }

// Gives [["Location", url]], a list of name and value pairs. The explicit json::array calls
// matter: the library would turn a plain braced pair that starts with a string into an object.
json location(const std::string& url) { return json::array({json::array({"Location", url})}); }

class AccountServiceTest : public ::testing::Test {
protected:
    // The secret store outlives a single test, so a token or remembered login left by the previous
    // one is removed here. Both removals are fatal checks: if either fails, the test body does not
    // run on leftovers.
    void SetUp() override {
        standin.reset();
        standin.add_user({{"email", "ann@example.org"}, {"password", "s3cret pw"}, {"username", "ann"},
                          {"storage_plan", "giga_year"}, {"sms_credit", 7}, {"storage_used", 1234}});
        ctx.config = standin.config();
        // The context holds the session's real store. Tests that need a failing or slow one build
        // a second ServiceContext with the same service configuration and leave this one alone.
        ctx.secrets = platform::system_secret_items();
        ASSERT_TRUE(storage().logout());
        ASSERT_TRUE(vantorel_vault_lib::credentials::clear(*ctx.secrets));
    }

    api::SecureStorage storage() const { return ctx.token_storage(); }
    // Reports a failure unless exactly one request was recorded. With none it returns an empty
    // object, so the caller's comparisons fail in turn instead of indexing into an empty array.
    json only_request() const {
        json all = standin.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? json::object() : all[0];
    }

    Standin standin;
    ServiceContext ctx;
};

// Pins down what goes over the wire for each account call: path, exact body, and header names in
// their order. The table holds the calls as functions so that one loop can check them alike.
TEST_F(AccountServiceTest, WireBytesOfEachAccountRequest) {
    struct Case {
        std::function<Status(api::AuthClient&)> call;
        const char* path;
        const char* body;
        bool bearer;
    };
    auto st = storage();
    const Case cases[] = {
        {[&](api::AuthClient& c) -> Status {
             auto signed_in = c.login("ann@example.org", pw("s3cret pw"), st);
             return signed_in ? Status{} : signed_in.error();
         },
         "/auth/api/login.php", R"({"email":"ann@example.org","password":"s3cret pw"})", false},
        {[](api::AuthClient& c) { return c.create_account("bob", pw("p\"w"), "bob@example.org", "fr"); },
         "/auth/api/create_account.php",
         R"({"email":"bob@example.org","language":"fr","password":"p\"w","platform":"linux","username":"bob"})", false},
        {[](api::AuthClient& c) { return c.forgot_password("ann@example.org", "de"); },
         "/auth/api/forgot_password.php", R"({"email":"ann@example.org","language":"de"})", false},
        {[](api::AuthClient& c) { return c.verify_reset_code("ann@example.org", "000000", pw("n")); },
         "/auth/api/verify_reset_code.php", R"({"code":"000000","email":"ann@example.org","new_password":"n"})", false},
        {[&](api::AuthClient& c) { return c.change_password(pw("s3cret pw"), pw("new pw"), st); },
         "/auth/api/protected/change_password.php", R"({"current_password":"s3cret pw","new_password":"new pw"})", true},
    };
    for (const Case& c : cases) {
        standin.control("reset", json::object());
        standin.add_user({{"email", "ann@example.org"}, {"password", "s3cret pw"}});
        std::string fresh = standin.token_for("ann@example.org");
        // A bearer client gets its token directly, not through a sign-in, which would add a second
        // request to the record.
        auto client = c.bearer ? api::AuthClient::with_token(ctx.config, fresh) : api::AuthClient(ctx.config);
        (void)c.call(client);
        json r = only_request();
        EXPECT_EQ(r["method"], "POST") << c.path;
        EXPECT_EQ(r["path"], c.path);
        // Compared as text, not as parsed JSON, so the alphabetical order of the members, the
        // absence of spaces and the escaped quote in p\"w are all part of the expectation.
        EXPECT_EQ(Standin::body_of(r), c.body) << c.path;
        // The whole list is compared, so an additional header fails the test as well.
        // Authorization belongs between Content-Type and Connection, and a call without a bearer
        // token must not carry it at all.
        std::vector<std::string> expected = {"Host", "Accept", "Content-Type"};
        if (c.bearer) expected.push_back("Authorization");
        expected.push_back("Connection");
        expected.push_back("Content-Length");
        EXPECT_EQ(Standin::header_names(r), expected) << c.path;
        EXPECT_EQ(Standin::header(r, "Accept"), "*/*");
        EXPECT_EQ(Standin::header(r, "Content-Type"), "application/json");
        if (c.bearer) {
            EXPECT_EQ(Standin::header(r, "Authorization"), "Bearer " + fresh);
        }
    }
}

// After a sign-in the token lives in two places, the client object and the secret store. The test
// compares the two and then checks that the store reads the token as valid.
TEST_F(AccountServiceTest, LoginStoresTheTokenAndAnswersTheUserState) {
    api::AuthClient client(ctx.config);
    auto st = storage();
    auto state = client.login("ann@example.org", pw("s3cret pw"), st);
    ASSERT_TRUE(state) << state.error().debug_form();
    EXPECT_EQ(state->username, "ann");
    EXPECT_EQ(state->storage_plan, models::StoragePlan::GigaYear);
    EXPECT_EQ(state->sms_credit, 7);
    EXPECT_EQ(state->storage_used, 1234);
    ASSERT_TRUE(client.token());
    EXPECT_EQ(st.get_token(), client.token());
    EXPECT_EQ(st.check_token_status().state, api::TokenState::Valid);
    auto remaining = st.get_token_time_remaining();
    ASSERT_TRUE(remaining);
    // The bounds accept 3501 to 3600 seconds, which fits a token good for one hour and leaves
    // about 100 seconds for a slow run between its making and this check.
    EXPECT_GT(*remaining, 3500);
    EXPECT_LE(*remaining, 3600);
}

TEST_F(AccountServiceTest, ReplyStatusAndBodyCases) {
    const std::string good = json{{"token", "a.eyJleHAiOjk5OTk5OTk5OTl9.c"},
                                  {"user", {{"username", "u"}, {"email", "e"}, {"storage_plan", "free"}}},
                                  {"smsCredit", 1}}
                                 .dump();
    struct Case {
        json reply;
        std::optional<Kind> outcome;  // none: success
    };
    // Three groups can be told apart. With no reply at all the error is ApiNetworkError. A 2xx
    // status with a body that is cut short, too large or malformed gives ApiInvalidResponse.
    // Another status gives the error its body names, or ApiUnknownError where no such name can be
    // read, as with the half-sent AUTH_ body.
    const Case cases[] = {
        {{{"status", 201}, {"body", good}}, std::nullopt},
        {{{"status", 299}, {"body", good}}, std::nullopt},
        {{{"status", 304}, {"body", R"({"error":"AUTH_REQUIRED"})"}}, Kind::ApiUnknownError},  // 304 has no body
        {{{"status", 403}, {"body", R"({"error":"EMAIL_NOT_VERIFIED"})"}}, Kind::ApiEmailNotVerified},
        {{{"status", 401}, {"body", ""}}, Kind::ApiUnknownError},
        {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, Kind::ApiUnknownError},
        {{{"status", 200}, {"body", "not json"}}, Kind::ApiInvalidResponse},
        {{{"status", 200}, {"body", R"({"token":"a\u0001b","user":{"username":"u","email":"e","storage_plan":"free"},"smsCredit":1})"}},
         Kind::ApiInvalidResponse},  // a control character in the token
        {{{"action", "truncate"}, {"status", 200}, {"body", good.substr(0, 20)}, {"length", 500}},
         Kind::ApiInvalidResponse},
        {{{"action", "truncate"}, {"status", 401}, {"body", R"({"error":"AUTH_)"}, {"length", 500}},
         Kind::ApiUnknownError},
        {{{"action", "large"}, {"status", 200}, {"size", api::kMaxReplyBody + 1}}, Kind::ApiInvalidResponse},
        {{{"action", "close"}}, Kind::ApiNetworkError},
    };
    for (const Case& c : cases) {
        // Each case scripts one reply and uses a new client, so no token held by an earlier client
        // object carries over.
        standin.script(kLogin, json::array({c.reply}));
        api::AuthClient client(ctx.config);
        auto st = storage();
        auto state = client.login("ann@example.org", pw("s3cret pw"), st);
        // The successful rows have statuses 201 and 299, which shows that success is the 2xx range
        // and not 200 alone.
        if (!c.outcome) {
            EXPECT_TRUE(state) << c.reply.dump();
        } else {
            ASSERT_FALSE(state) << c.reply.dump();
            EXPECT_EQ(state.error(), *c.outcome) << c.reply.dump();
            EXPECT_EQ(st.get_token(), std::nullopt) << c.reply.dump();  // a failed login stores nothing
        }
        // Needed after the successful rows: their stored token would otherwise still be there when
        // a later failing row checks that nothing was stored.
        ASSERT_TRUE(st.logout());
    }

    // A service that accepts the request and never answers: the stall limit ends the wait.
    api::ServiceConfig impatient = ctx.config;
    impatient.stall_timeout_seconds = 2;
    standin.script(kLogin, json::array({{{"action", "hang"}, {"seconds", 8}}}));
    auto st = storage();
    EXPECT_EQ(api::AuthClient(impatient).login("ann@example.org", pw("s3cret pw"), st).error(), Kind::ApiNetworkError);

    // Nor does a reply that keeps trickling in, a byte now and then, hold the command: the
    // whole exchange has a time limit too.
    impatient.reply_timeout_seconds = 3;
    // A byte every half second keeps the exchange from ever being idle for the 2 seconds of the
    // stall limit, so only the 3-second limit on the whole reply can end it. The status has
    // already arrived by then, which makes the error ApiInvalidResponse and not ApiNetworkError.
    standin.script(kLogin, json::array({{{"action", "trickle"}, {"status", 200}, {"interval", 0.5}, {"seconds", 30}}}));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(api::AuthClient(impatient).login("ann@example.org", pw("s3cret pw"), st).error(), Kind::ApiInvalidResponse);
    // The trickle would go on for 30 seconds. Ending in under 20 proves that the client stopped
    // it, with ample room above the 3-second limit for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // A listener whose TLS hand-shake never answers (the connection is never even taken):
    // the connect limit ends the wait.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which asks the system for a free one; getsockname
    // below reads back which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Listening is enough for the system to complete TCP connections into the backlog without an
    // accept. The client therefore connects, sends its first TLS message and waits for an answer
    // that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    api::ServiceConfig unanswered = api::service_config_for(
        "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/auth/api", "x", "linux");
    // Although the TCP connection succeeds, this limit still applies, as it covers the TLS
    // hand-shake too.
    unanswered.connect_timeout_seconds = 2;
    EXPECT_EQ(api::AuthClient(unanswered).forgot_password("ann@example.org", "en").error(), Kind::ApiNetworkError);
    ::close(silent);
}

TEST_F(AccountServiceTest, RedirectsAndTrust) {
    const std::string login_url = standin.origin() + kLogin;
    // Runs one sign-in and reduces it to a kind, with Kind::No standing for success. The token is
    // removed each time, so the calls that follow start signed out.
    auto login = [&](const api::ServiceConfig& config) {
        api::AuthClient client(config);
        auto st = storage();
        auto state = client.login("ann@example.org", pw("s3cret pw"), st);
        EXPECT_TRUE(st.logout());
        return state.ok() ? Kind::No : state.error().kind();
    };
    // 307 keeps the body; ten in a row still arrive, the eleventh fails in transport.
    standin.script(kLogin, json::array({{{"status", 307}, {"headers", location(login_url)}},
                                        {{"action", "pass"}}}));
    EXPECT_EQ(login(ctx.config), Kind::No);
    json hops = json::array();
    for (int i = 0; i < 10; ++i) hops.push_back({{"status", 307}, {"headers", location(login_url)}});
    standin.script(kLogin, hops);
    EXPECT_EQ(login(ctx.config), Kind::No);
    // With an eleventh redirect in the script the client would have to make a twelfth request. It
    // gives up instead, and that counts as a transport failure, not as a reply with status 307.
    hops.push_back({{"status", 307}, {"headers", location(login_url)}});
    standin.script(kLogin, hops);
    EXPECT_EQ(login(ctx.config), Kind::ApiNetworkError);
    // Empties the record after the long redirect chains, since the check on plain http below
    // counts requests.
    standin.reset();
    standin.add_user({{"email", "ann@example.org"}, {"password", "s3cret pw"}});

    // Never to plain http.
    std::string http_url = login_url;
    // Replaces the five letters of "https" by "http" and keeps host, port and path, so the scheme
    // is all that differs from a redirect that was followed above.
    http_url.replace(0, 5, "http");
    standin.script(kLogin, json::array({{{"status", 302}, {"headers", location(http_url)}}}));
    EXPECT_EQ(login(ctx.config), Kind::ApiNetworkError);
    // The single entry is the original request: the client sent its password once, over TLS, and
    // did not follow the redirect.
    EXPECT_EQ(standin.requests().size(), 1u);

    // Without the stand-in's root, its certificate is not trusted.
    api::ServiceConfig untrusted = ctx.config;
    untrusted.extra_root_pem.clear();
    EXPECT_EQ(login(untrusted), Kind::ApiNetworkError);

    // To another host (the same stand-in under its name "localhost"): the bearer token stays
    // behind, so the protected call arrives there without it.
    standin.reset();
    standin.add_user({{"email", "ann@example.org"}, {"password", "s3cret pw"}});
    std::string other_host = standin.origin();
    other_host.replace(other_host.find("127.0.0.1"), 9, "localhost");
    const char* change = "/auth/api/protected/change_password.php";
    standin.script(change, json::array({{{"status", 307}, {"headers", location(other_host + change)}}}));
    auto st = storage();
    auto client = api::AuthClient::with_token(ctx.config, standin.token_for("ann@example.org"));
    // The second request reaches the protected address without a token, and the service refuses it
    // as not signed in. That error is itself a sign that the redirect was followed.
    EXPECT_EQ(client.change_password(pw("s3cret pw"), pw("new pw"), st).error(), Kind::ApiNotAuthenticated);
    json sent = standin.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The helper returns "<absent>" for a header that was not sent. Checking that the first
    // request did carry the token shows that it was dropped at the redirect and not missing from
    // the start.
    EXPECT_NE(Standin::header(sent[0], "Authorization"), "<absent>");
    EXPECT_EQ(Standin::header(sent[1], "Authorization"), "<absent>");
}

// A certificate that the client trusts but that names another host, or has expired, is
// refused like any other TLS failure; the same listener with a fitting certificate answers.
TEST_F(AccountServiceTest, CertificateOfAnotherNameOrExpired) {
    struct Case {
        const char* san;
        bool expired;
        Kind outcome;
    };
    // The third row is the control. It differs from the first by a fitting name and from the
    // second by its dates, so the two refusals can be put down to the name and the expiry.
    for (Case c : {Case{"DNS:other.example", false, Kind::ApiNetworkError},
                   Case{"IP:127.0.0.1,DNS:localhost", true, Kind::ApiNetworkError},
                   Case{"IP:127.0.0.1", false, Kind::No}}) {
        standin.reset();
        standin.add_user({{"email", "ann@example.org"}, {"password", "s3cret pw"}});
        // Opens a further listener on a port of its own, with a certificate made to the case's
        // name and dates.
        json listener = standin.control("listener", {{"san", c.san}, {"expired", c.expired}});
        api::ServiceConfig config = api::service_config_for(
            "https://127.0.0.1:" + std::to_string(listener["port"].get<int>()) + "/auth/api",
            ctx.config.token_secret_service, ctx.config.client_kind);
        // The listener's certificate is made a trusted root, so a missing root cannot be the
        // reason for a refusal here.
        config.extra_root_pem = listener["certificate"].get<std::string>();
        auto st = storage();
        testing::internal::CaptureStderr();
        auto state = api::AuthClient(config).login("ann@example.org", pw("s3cret pw"), st);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(state.ok() ? Kind::No : state.error().kind(), c.outcome) << c.san;
        // A refused hand-shake must leave no request behind: the e-mail and password go out only
        // once the certificate has been accepted.
        EXPECT_EQ(standin.requests().size(), c.outcome == Kind::No ? 1u : 0u) << c.san;
        EXPECT_EQ(err.find("s3cret"), std::string::npos);
        ASSERT_TRUE(st.logout());
    }
}

TEST_F(AccountServiceTest, OnlyALoginTransportFailureWritesOneLine) {
    api::ServiceConfig closed = api::service_config_for("https://127.0.0.1:1/auth/api", "x", "linux");
    auto st = storage();
    testing::internal::CaptureStderr();
    api::AuthClient client(closed);
    EXPECT_EQ(client.login("ann@example.org", pw("s3cret pw"), st).error(), Kind::ApiNetworkError);
    // The same transport failure in another call must write nothing, and neither must the 401 that
    // follows, which is a proper reply. One capture spans all three calls, so the one line found
    // at the end has to come from the first.
    EXPECT_EQ(api::AuthClient(closed).forgot_password("ann@example.org", "en").error(), Kind::ApiNetworkError);
    standin.script(kLogin, json::array({{{"status", 401}, {"body", R"({"error":"AUTH_INVALID_CREDENTIALS"})"}}}));
    EXPECT_EQ(api::AuthClient(ctx.config).login("ann@example.org", pw("s3cret pw"), st).error(),
              Kind::ApiInvalidCredentials);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a test for a prefix: the result is 0 if the text starts with this
    // phrase and npos otherwise.
    EXPECT_EQ(err.rfind("[brenik-core] Login network error: ", 0), 0u) << err;
    EXPECT_NE(err.find("https://127.0.0.1:1/auth/api/login.php"), std::string::npos) << err;
    // Exactly one newline means one line in all, so the two other failures added nothing and the
    // message is not split over several lines.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
}

// A login that the service read after a redirect and then dropped without a reply is not
// sent again on a new connection: it fails in transport, with its one line.
TEST_F(AccountServiceTest, ALoginDroppedUnansweredIsNotSentAgain) {
    // The query sets the redirected request apart in the record, while the script for the path
    // still applies to it and supplies the second reply, the dropped connection.
    const std::string moved = std::string(kLogin) + "?moved";
    // The redirect comes first on purpose: the second request can then travel on a connection that
    // has already served a reply, the situation in which HTTP clients commonly resend on a new
    // connection.
    standin.script(kLogin, json::array({{{"status", 307}, {"headers", location(standin.origin() + moved)}},
                                        {{"action", "close"}}}));
    auto st = storage();
    testing::internal::CaptureStderr();
    auto state = api::AuthClient(ctx.config).login("ann@example.org", brenik::Secret::from_text("s3cret pw"), st);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.ok() ? Kind::No : state.error().kind(), Kind::ApiNetworkError);
    // One entry is the point of the test. A silent resend would show as two here, although the
    // caller would see the same network error.
    EXPECT_EQ(standin.requests_to(moved).size(), 1u);
    EXPECT_EQ(st.get_token(), std::nullopt);
    EXPECT_EQ(err.rfind("[brenik-core] Login network error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
}

// Proxies come from the environment; NO_PROXY naming the service's host goes direct.
TEST_F(AccountServiceTest, ProxyFromTheEnvironment) {
    const std::string log = std::string(std::getenv("HOME")) + "/proxy.log";
    const std::string command = std::string("/usr/bin/python3 ") + BRENIK_TEST_DATA_DIR + "/service/connect_proxy.py " + log;
    // exec makes the proxy take the place of the shell that popen starts. At the end it must be
    // told to stop before pclose, as pclose waits for the process to finish.
    FILE* proxy = ::popen(("exec " + command).c_str(), "r");
    ASSERT_TRUE(proxy);
    char line[64] = {0};
    // Waiting for this line serves two ends: the proxy is ready before the first request, and the
    // line tells the port it listens on and the process id needed to stop it.
    ASSERT_TRUE(std::fgets(line, sizeof line, proxy));
    int port = 0, pid = 0;
    ASSERT_EQ(std::sscanf(line, "READY port=%d pid=%d", &port, &pid), 2) << line;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);
    // Reads the log afresh on each call. The proxy writes one line with host and port for each
    // tunnel, so the text shows how many tunnels were opened and to where.
    auto tunnels = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // getenv may return null, from which a std::string must not be built, hence the test. The
    // value is kept because the environment is shared by the tests that run later in this process.
    const std::string saved_no_proxy = std::getenv("NO_PROXY") ? std::getenv("NO_PROXY") : "";
    ::unsetenv("no_proxy");
    ::setenv("NO_PROXY", "", 1);
    ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
    EXPECT_EQ(command_reply(ctx, "forgot_password", {{"email", "ann@example.org"}, {"language", "en"}})["success"], true);
    std::string host = ctx.config.api_base_url.substr(std::string("https://").size());
    host = host.substr(0, host.find('/'));
    EXPECT_EQ(tunnels(), host + "\n");
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    EXPECT_EQ(command_reply(ctx, "forgot_password", {{"email", "ann@example.org"}, {"language", "en"}})["success"], true);
    EXPECT_EQ(tunnels(), host + "\n");  // direct this time
    ::unsetenv("HTTPS_PROXY");
    ::setenv("NO_PROXY", saved_no_proxy.c_str(), 1);
    ::setenv("no_proxy", saved_no_proxy.c_str(), 1);
    ::kill(pid, SIGTERM);
    ::pclose(proxy);
}

// ---- the commands ----

std::string dump(const nlohmann::ordered_json& reply) { return reply.dump(); }

TEST_F(AccountServiceTest, SignInRememberedLoginAndSignOut) {
    // Replies are compared as text in many of these tests, which fixes the order of the members
    // and the presence of null ones, not just the values.
    EXPECT_EQ(dump(command_reply(ctx, "auto_login")),
              R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})");
    // With no remembered login, auto_login answers by itself: there is nothing to send, so the
    // service must not hear of it.
    EXPECT_TRUE(standin.requests().empty());

    auto reply = command_reply(ctx, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}});
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["user"]["email"], "ann@example.org");
    EXPECT_EQ(dump(command_reply(ctx, "get_stored_credentials_with_password")),
              R"({"success":true,"hasCredentials":true,"email":"ann@example.org","password":"s3cret pw","errorKey":null})");
    auto status = command_reply(ctx, "check_auth_status");
    // These members are checked one by one, unlike the replies above, because the remaining
    // seconds differ from run to run.
    EXPECT_EQ(status["isAuthenticated"], true);
    EXPECT_EQ(status["tokenStatus"], "valid");
    EXPECT_TRUE(status["timeRemainingSeconds"].is_number_integer());

    // Sign out keeps the remembered login; the next start signs in with it.
    EXPECT_EQ(dump(command_reply(ctx, "logout")), R"({"success":true,"errorKey":null})");
    EXPECT_EQ(dump(command_reply(ctx, "check_auth_status")),
              R"({"success":true,"isAuthenticated":false,"tokenStatus":"missing","timeRemainingSeconds":null,"errorKey":null})");
    // The token is gone at this point, so success can only come from the remembered e-mail and
    // password, and the status checked next shows that a new token was stored.
    EXPECT_EQ(command_reply(ctx, "auto_login")["success"], true);
    EXPECT_EQ(command_reply(ctx, "check_auth_status")["tokenStatus"], "valid");

    // Wrong credentials leave the remembered login as it was.
    EXPECT_EQ(dump(command_reply(ctx, "login_and_save", {{"email", "ann@example.org"}, {"password", "wrong"}})),
              R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_API_INVALID_CREDENTIALS"})");
    // Had the refused attempt been saved, "wrong" would now be remembered and the next automatic
    // sign-in would fail. Saving has to wait for the service's answer.
    EXPECT_EQ(command_reply(ctx, "get_stored_credentials")["email"], "ann@example.org");

    EXPECT_EQ(dump(command_reply(ctx, "clear_stored_credentials")), "null");
    EXPECT_EQ(dump(command_reply(ctx, "get_stored_credentials")),
              R"({"success":true,"hasCredentials":false,"email":null,"errorKey":null})");
    // Clearing twice gives the same answer as clearing once: having nothing to remove is not an
    // error.
    EXPECT_EQ(dump(command_reply(ctx, "clear_stored_credentials")), "null");
}

// A store that refuses writes under one service name.
class RefusingItems : public platform::MemorySecretItems {
public:
    explicit RefusingItems(std::string service) : refused_(std::move(service)) {}
    // The refusal looks at the service name alone. Other names go on to the store in memory, and
    // reading and removing are inherited unchanged, so a test can fail one kind of write while the
    // rest works.
    Status add_or_update(const std::string& service, const std::string& account, ByteView secret) override {
        if (service == refused_) return BrenikError::io("The collection is locked");
        return MemorySecretItems::add_or_update(service, account, secret);
    }

private:
    std::string refused_;
};

TEST_F(AccountServiceTest, SecretStoreWriteFailures) {
    // The token cannot be kept: the sign-in fails with the store's error and keeps the old token.
    auto refusing = std::make_shared<RefusingItems>(ctx.config.token_secret_service);
    // The qualified call bypasses the override and so can plant the old token under the very name
    // that refuses writes.
    ASSERT_TRUE(refusing->MemorySecretItems::add_or_update(ctx.config.token_secret_service, "jwt_token", as_bytes("old.token")));
    ServiceContext no_token{ctx.config, refusing};
    // The service accepts this sign-in, yet the command fails: a session whose token cannot be
    // stored is not reported as signed in.
    EXPECT_EQ(dump(command_reply(no_token, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})),
              R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_IO"})");
    EXPECT_EQ(no_token.token_storage().get_token(), "old.token");
    // The remembered login could have been written, as its service name is not refused. It is
    // still absent, so a sign-in that fails on the token does not leave it behind.
    EXPECT_EQ(command_reply(no_token, "get_stored_credentials")["hasCredentials"], false);
    // Only the remembered login cannot be written: the sign-in still succeeds.
    ServiceContext no_login{ctx.config, std::make_shared<RefusingItems>("vantorel-vault")};
    // The token goes under another service name and is stored. Remembering the login is an extra
    // here, and its failure is not reported in the success of the command.
    EXPECT_EQ(command_reply(no_login, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})["success"], true);
    EXPECT_EQ(command_reply(no_login, "check_auth_status")["tokenStatus"], "valid");
    EXPECT_EQ(command_reply(no_login, "get_stored_credentials")["hasCredentials"], false);
}

TEST_F(AccountServiceTest, SecretStoreRemovalFailures) {
    // A store that keeps what it was told to remove: neither the sign-out nor the forgetting succeeds.
    auto keeping = std::make_shared<platform::MemorySecretItems>();
    // From here on the store's operations fail with this message, as those of a locked keyring
    // would.
    keeping->set_failure("The collection is locked");
    ServiceContext kept{ctx.config, keeping};
    for (const char* command : {"logout", "clear_stored_credentials"}) {
        // Both commands give the same key, which is a separate one for a failed removal and not
        // the general BRENIK_ERROR_IO that the failing read and write give elsewhere in these
        // tests.
        EXPECT_EQ(dump(command_reply(kept, command)), R"({"success":false,"errorKey":"signInNotRemoved"})") << command;
    }
}

TEST_F(AccountServiceTest, SecretStoreReadFailures) {
    // A store that cannot be read is told apart from one that holds no login; the sign-in with the
    // remembered login still fails without a request, and the e-mail alone still reads as none.
    auto unreadable = std::make_shared<platform::MemorySecretItems>();
    unreadable->set_failure("The collection is locked");
    ServiceContext failing{ctx.config, unreadable};
    // The two commands that read the login treat the same failure differently: this one answers
    // success false with an error key, while get_stored_credentials below answers as if nothing
    // were stored.
    EXPECT_EQ(dump(command_reply(failing, "get_stored_credentials_with_password")),
              R"({"success":false,"hasCredentials":false,"email":null,"password":null,"errorKey":"BRENIK_ERROR_IO"})");
    EXPECT_EQ(dump(command_reply(failing, "auto_login")),
              R"({"success":false,"user":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})");
    EXPECT_EQ(dump(command_reply(failing, "get_stored_credentials")),
              R"({"success":true,"hasCredentials":false,"email":null,"errorKey":null})");
    // Covers all three commands above: auto_login, which would need the service, stops when it
    // cannot read the login.
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountServiceTest, OnlyTheEmailRemembered) {
    // Written straight into the store, as this half state is what the test needs. The literal
    // names must match those under which the commands look for the remembered login.
    ASSERT_TRUE(ctx.secrets->add_or_update("vantorel-vault", "user-email", as_bytes("ann@example.org")));
    EXPECT_EQ(dump(command_reply(ctx, "get_stored_credentials")),
              R"({"success":true,"hasCredentials":true,"email":"ann@example.org","errorKey":null})");
    // An e-mail without its password does not count as a login here. Even the e-mail is left out
    // of the reply, so the caller gets both or neither.
    EXPECT_EQ(dump(command_reply(ctx, "get_stored_credentials_with_password")),
              R"({"success":true,"hasCredentials":false,"email":null,"password":null,"errorKey":null})");
    EXPECT_EQ(command_reply(ctx, "auto_login")["errorKey"], "BRENIK_ERROR_API_NOT_AUTHENTICATED");
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountServiceTest, ExpiredAndInvalidTokens) {
    ASSERT_TRUE(storage().save_token(standin.token_for("ann@example.org", 1000)));
    // "expired" is told apart from "missing" and "invalid", although isAuthenticated is false and
    // the remaining time is null for an expired token as it is for a missing one.
    EXPECT_EQ(dump(command_reply(ctx, "check_auth_status")),
              R"({"success":true,"isAuthenticated":false,"tokenStatus":"expired","timeRemainingSeconds":null,"errorKey":null})");
    // An expired token is still sent; the refusal comes back mapped and nothing is removed.
    ASSERT_TRUE(vantorel_vault_lib::credentials::save(*ctx.secrets, "ann@example.org", pw("s3cret pw")) == std::nullopt);
    EXPECT_EQ(dump(command_reply(ctx, "change_password", {{"currentPassword", "s3cret pw"}, {"newPassword", "x"}})),
              R"({"success":false,"errorKey":"BRENIK_ERROR_API_TOKEN_EXPIRED"})");
    // The client does not tidy up after a refusal: the expired token and the remembered login both
    // stay, so a later sign-in can use that login and replace the token.
    EXPECT_TRUE(storage().get_token());
    EXPECT_EQ(command_reply(ctx, "get_stored_credentials")["hasCredentials"], true);

    // Saving succeeds, so the text of a token is not examined on the way in. It is the later
    // status check that finds it unreadable and calls it invalid.
    ASSERT_TRUE(storage().save_token("garbage"));
    EXPECT_EQ(command_reply(ctx, "check_auth_status")["tokenStatus"], "invalid");
}

TEST_F(AccountServiceTest, ChangePassword) {
    // No token: no request, the remembered login stays.
    ASSERT_TRUE(vantorel_vault_lib::credentials::save(*ctx.secrets, "ann@example.org", pw("s3cret pw")) == std::nullopt);
    // The missing token is noticed before anything is sent, so neither password leaves the
    // program.
    EXPECT_EQ(dump(command_reply(ctx, "change_password", {{"currentPassword", "s3cret pw"}, {"newPassword", "new pw"}})),
              R"({"success":false,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})");
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_EQ(command_reply(ctx, "get_stored_credentials")["hasCredentials"], true);

    // This sign-in provides the token, so the attempts below reach the service and it is the
    // service that judges the current password.
    ASSERT_EQ(command_reply(ctx, "login", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})["success"], true);
    // Refused: everything stays.
    EXPECT_EQ(dump(command_reply(ctx, "change_password", {{"currentPassword", "wrong"}, {"newPassword", "new pw"}})),
              R"({"success":false,"errorKey":"BRENIK_ERROR_API_INVALID_CREDENTIALS"})");
    // Guards against removing the token before the answer is known: a mistyped current password
    // must not sign the user out.
    EXPECT_TRUE(storage().get_token());
    // Accepted: signed out and nothing remembered.
    EXPECT_EQ(dump(command_reply(ctx, "change_password", {{"currentPassword", "s3cret pw"}, {"newPassword", "new pw"}})), R"({"success":true,"errorKey":null})");
    // After the change the remembered password would no longer be accepted, so both the token and
    // the remembered login have to go, and the user signs in anew.
    EXPECT_FALSE(storage().get_token());
    EXPECT_EQ(command_reply(ctx, "get_stored_credentials")["hasCredentials"], false);
    // Confirms that the service took the new password, and also supplies the token for the last
    // change. That one finds no remembered login to remove and must succeed all the same.
    EXPECT_EQ(command_reply(ctx, "login", {{"email", "ann@example.org"}, {"password", "new pw"}})["success"], true);
    // Accepted with nothing remembered.
    EXPECT_EQ(dump(command_reply(ctx, "change_password", {{"currentPassword", "new pw"}, {"newPassword", "newer"}})), R"({"success":true,"errorKey":null})");
}

TEST_F(AccountServiceTest, AccountMaintenance) {
    // The same request is made twice: the first creates the account, the second is refused because
    // the user now exists.
    EXPECT_EQ(dump(command_reply(ctx, "create_account", {{"username", "bob"}, {"password", "pw"}, {"email", "bob@example.org"}, {"language", "en"}})),
              R"({"success":true,"errorKey":null})");
    EXPECT_EQ(dump(command_reply(ctx, "create_account", {{"username", "bob"}, {"password", "pw"}, {"email", "bob@example.org"}, {"language", "en"}})),
              R"({"success":false,"errorKey":"BRENIK_ERROR_API_USER_ALREADY_EXISTS"})");
    // A new account cannot sign in until its e-mail address is verified. The password is right, so
    // the refusal has its own key and not the one for wrong credentials.
    EXPECT_EQ(command_reply(ctx, "login", {{"email", "bob@example.org"}, {"password", "pw"}})["errorKey"], "BRENIK_ERROR_API_EMAIL_NOT_VERIFIED");
    EXPECT_EQ(command_reply(ctx, "create_account", {{"username", ""}, {"password", ""}, {"email", ""}, {"language", ""}})["errorKey"], "BRENIK_ERROR_API_VALIDATION");
    EXPECT_FALSE(storage().get_token());  // nothing signs in

    const char* created = "/auth/api/create_account.php";
    struct Case {
        const char* body;
        const char* key;
    };
    // All five replies have status 200, so the body decides. An explicit false means that the
    // creation failed. A missing "success", the string "true" in place of the boolean, an empty
    // body and a fractional sms_credit such as 2.5 do not fit the expected form and count as an
    // invalid response.
    for (Case c : {Case{R"({"success":false,"message":"ok really"})", "BRENIK_ERROR_API_ACCOUNT_CREATION_FAILED"},
                   Case{R"({"message":"no success"})", "BRENIK_ERROR_API_INVALID_RESPONSE"},
                   Case{R"({"success":"true"})", "BRENIK_ERROR_API_INVALID_RESPONSE"},
                   Case{"", "BRENIK_ERROR_API_INVALID_RESPONSE"},
                   Case{R"({"success":true,"sms_credit":2.5})", "BRENIK_ERROR_API_INVALID_RESPONSE"}}) {
        standin.script(created, json::array({{{"status", 200}, {"body", c.body}}}));
        EXPECT_EQ(command_reply(ctx, "create_account", {{"username", "c"}, {"password", "p"}, {"email", "c@example.org"}, {"language", "en"}})["errorKey"], c.key) << c.body;
    }

    // Reset: any 2xx body is success; the code comes from the stand-in's record.
    EXPECT_EQ(dump(command_reply(ctx, "forgot_password", {{"email", "ann@example.org"}, {"language", "fr"}})), R"({"success":true,"errorKey":null})");
    std::string code = standin.control("reset_code", {{"email", "ann@example.org"}})["code"];
    // Appending a digit gives a code that is sure to differ from the recorded one: "123456" would
    // become "1234569". The right code is used afterwards, so this also shows that one wrong
    // attempt does not use it up.
    EXPECT_EQ(command_reply(ctx, "verify_reset_code", {{"email", "ann@example.org"}, {"code", code + "9"}, {"newPassword", "reset pw"}})["errorKey"],
              "BRENIK_ERROR_API_INVALID_RESET_CODE");
    EXPECT_EQ(dump(command_reply(ctx, "verify_reset_code", {{"email", "ann@example.org"}, {"code", code}, {"newPassword", "reset pw"}})),
              R"({"success":true,"errorKey":null})");
    // A success from verify_reset_code is not enough by itself. Signing in shows that the service
    // now holds the new password.
    EXPECT_EQ(command_reply(ctx, "login", {{"email", "ann@example.org"}, {"password", "reset pw"}})["success"], true);
    // Here the status alone counts, unlike in account creation: even a body that says
    // "success":false is reported as a success.
    for (const char* body : {"", "not json", R"({"success":false})"}) {
        standin.script("/auth/api/forgot_password.php", json::array({{{"status", 200}, {"body", body}}}));
        EXPECT_EQ(command_reply(ctx, "forgot_password", {{"email", "x@example.org"}, {"language", "en"}})["success"], true) << body;
    }
}

// Sign-in and sign-out at once, as the page's start-up checks and a quick sign-out make them:
// the store takes the token item's writes, reads and removals from several threads without
// complaint, every sign-in succeeds, and the store works as before afterwards.
TEST_F(AccountServiceTest, ConcurrentSignInAndSignOut) {
    // Atomic because several threads add to it. It is read after all of them have been joined.
    std::atomic<int> signed_in{0};
    std::vector<std::thread> threads;
    // The capture starts before the first thread and is read after the last join, as standard
    // error belongs to the whole process and not to one thread.
    testing::internal::CaptureStderr();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2 == 0) {
                    // The comparison yields a bool, which adds 1 for a sign-in that succeeded and
                    // 0 for any other answer.
                    signed_in += command_reply(ctx, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})["success"] == true;
                } else {
                    // What these calls answer depends on which thread came last, so their results
                    // are not checked. They are there to make removals and reads collide with the
                    // writes of the other threads.
                    command_reply(ctx, "logout");
                    (void)command_reply(ctx, "check_auth_status");
                    (void)command_reply(ctx, "get_stored_credentials_with_password");
                    command_reply(ctx, "clear_stored_credentials");
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string err = testing::internal::GetCapturedStderr();
    // Of the thread numbers 0 to 7, the even ones sign in: 4 threads with 20 rounds each make 80.
    // A smaller number means that a sign-out or a clearing made a sign-in fail.
    EXPECT_EQ(signed_in.load(), 80);
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err.substr(0, 400);
    // After the race a token may or may not be left. This sign-out brings the store to a known
    // state, and the steps below then check removing, writing and reading one by one.
    command_reply(ctx, "logout");
    EXPECT_EQ(command_reply(ctx, "check_auth_status")["tokenStatus"], "missing");
    ASSERT_EQ(command_reply(ctx, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})["success"], true);
    EXPECT_EQ(command_reply(ctx, "check_auth_status")["tokenStatus"], "valid");
    EXPECT_EQ(command_reply(ctx, "get_stored_credentials")["email"], "ann@example.org");
}

// The session's store, with each write of a remembered-login item reaching it only after a
// while, as on a network home; counts the e-mail item's writes that landed.
class SlowRememberedLogin : public platform::SecretItems {
public:
    // Long beside the 2 milliseconds between two looks at the counter in the test below, so the
    // test can act while a save is still under way.
    static constexpr auto kSlowWrite = std::chrono::milliseconds(200);

    explicit SlowRememberedLogin(std::shared_ptr<platform::SecretItems> store) : store_(std::move(store)) {}
    Status add_or_update(const std::string& service, const std::string& account, ByteView secret) override {
        // The delay comes before the write and applies to the remembered login's service alone, so
        // storing the token is not slowed down.
        if (service == vantorel_vault_lib::credentials::kService) std::this_thread::sleep_for(kSlowWrite);
        Status stored = store_->add_or_update(service, account, secret);
        // Counted after the write has been passed on, so whoever sees the number rise can rely on
        // the e-mail write having returned from the store below.
        if (account == vantorel_vault_lib::credentials::kEmailAccount) ++emails_written;
        return stored;
    }
    // Reads and removals are passed on without delay, so a clearing can overtake a save whose next
    // write is still waiting.
    Result<std::optional<Secret>> copy(const std::string& service, const std::string& account) override {
        return store_->copy(service, account);
    }
    Status remove(const std::string& service, const std::string& account) override {
        return store_->remove(service, account);
    }

    std::atomic<int> emails_written{0};

private:
    std::shared_ptr<platform::SecretItems> store_;
};

// A sign-in with "Save credentials" whose saving is under way when the page clears the remembered
// login: the clearing takes both items or neither, never one of them.
TEST_F(AccountServiceTest, ClearingWhileASignInSavesLeavesBothItemsOrNeither) {
    auto slow = std::make_shared<SlowRememberedLogin>(ctx.secrets);
    ServiceContext slow_ctx{ctx.config, slow};
    // start_command takes no context of its own, so the slow store has to be installed as the
    // shared one. It is put back after the loop for the tests that follow.
    vantorel_vault_lib::commands::set_service_context(slow_ctx);
    constexpr int kRounds = 10;
    std::vector<std::string> halves;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with nothing remembered, and clears through the underlying store.
        ASSERT_TRUE(vantorel_vault_lib::credentials::clear(*ctx.secrets));
        // The counter runs on over the rounds, so the wait below compares with the value before
        // this round: in the third round, for example, it waits for the count to go from 2 to 3.
        const int emails_before = slow->emails_written;
        auto signed_in = start_command("login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Holds the clearing back until the e-mail item has landed. The deadline of 60 seconds
        // keeps a sign-in that saves nothing from blocking the test for good.
        while (slow->emails_written == emails_before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(slow->emails_written, emails_before) << "the sign-in saved no e-mail";
        // Started while the sign-in may still have its password item to write. Clearing at this
        // moment, if nothing made the two wait for each other, could remove the e-mail and let the
        // password arrive afterwards.
        auto cleared = start_command("clear_stored_credentials");
        // get() waits for the command to end. Both must have finished before the store is looked
        // at, or a save still on its way would be mistaken for a half.
        ASSERT_EQ(signed_in.get().value["success"], true);
        ASSERT_TRUE(cleared.get().ok);

        const bool email = vantorel_vault_lib::credentials::get_email(*ctx.secrets).has_value();
        auto password = ctx.secrets->copy(vantorel_vault_lib::credentials::kService,
                                          vantorel_vault_lib::credentials::kPasswordAccount);
        ASSERT_TRUE(password.ok());
        // Both present and both absent are accepted, since either command may rightly take effect
        // last. One without the other is the failure.
        if (email != password->has_value()) {
            // Halves are collected and not reported at once, so all rounds run and the final
            // message says how many went wrong and which item was left. Rounds are numbered from 1
            // there.
            halves.push_back("round " + std::to_string(round + 1) + ": only the " + (email ? "e-mail" : "password") +
                             " item stays");
        }
    }
    // Comes before the final check, so that the normal store is back in place whatever the rounds
    // have shown.
    vantorel_vault_lib::commands::set_service_context(ctx);
    EXPECT_TRUE(halves.empty()) << halves.size() << " of " << kRounds << " rounds left half a remembered login: "
                                << testing::PrintToString(halves);
}

// No token and no password ever reaches a plain file or standard error.
TEST_F(AccountServiceTest, SecretsStayInTheSecretService) {
    // The capture covers both ways of signing in, the one with a typed password and the one that
    // reads the remembered password from the store.
    testing::internal::CaptureStderr();
    ASSERT_EQ(command_reply(ctx, "login_and_save", {{"email", "ann@example.org"}, {"password", "s3cret pw"}})["success"], true);
    ASSERT_EQ(command_reply(ctx, "auto_login")["success"], true);
    // Read after auto_login, which has stored its own token, so the search is for the token now in
    // use.
    std::string token = *storage().get_token();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("s3cret pw"), std::string::npos);
    EXPECT_EQ(err.find(token), std::string::npos);
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    // Walks everything below the home folder, so settings, logs and caches that the commands may
    // have written are included whatever their names.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The file is read whole and in binary, so a secret is found even among bytes that are not
        // text and wherever line ends fall.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("s3cret pw"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace brenik::test
