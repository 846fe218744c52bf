// Uploads, the transfer list, deletion and SMS against the stand-in service, which keeps
// the uploaded files so they can be compared with the sent ones byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "api/transfer.hpp"
#include "crypto/library_lifetime.hpp"
#include "standin.hpp"
#include "support/commands/command_calls.hpp"

namespace brenik::test {
namespace {

using Kind = BrenikError::Kind;
using nlohmann::json;
using vantorel_vault_lib::commands::ServiceContext;

// These paths serve both to script replies and to filter the request records, so each must match
// the path the client really requests. A mismatch would leave a script unused and a record list
// empty.
constexpr const char* kStart = "/auth/api/protected/chunked_upload_start.php";
constexpr const char* kChunk = "/auth/api/protected/chunked_upload_chunk.php";
constexpr const char* kFinalize = "/auth/api/protected/chunked_upload_finalize.php";
constexpr const char* kSingle = "/auth/api/protected/file_transfer_upload.php";
// The 64-bit type keeps products such as 6 * MiB (6291456) in 64 bits, as file sizes and stream
// offsets need.
constexpr std::uint64_t MiB = 1024 * 1024;

// A file that can't be opened reads as an empty string, with no error. Comparing two unreadable
// files would therefore succeed, so expect_stored_as_sent checks the size as well.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixture holds the token twice: `token` is what client() sends, and the copy saved in ctx is
// what command_reply uses. A test that takes a new token has to update the one its calls go
// through, or both.
class TransferServiceTest : public ::testing::Test {
protected:
    // The reset comes first so that ids start again at t1 and u1 and the request records are
    // empty. The token is asked for after the user exists, since it is issued for that e-mail. A
    // failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        standin.reset();
        standin.add_user({{"email", "ann@example.org"}, {"password", "pw"}, {"storage_plan", "giga_month"},
                          {"sms_credit", 2}});
        token = standin.token_for("ann@example.org");
        ctx.config = standin.config();
        // A new in-memory store per test keeps a token saved by one test from reaching the next.
        ctx.secrets = std::make_shared<platform::MemorySecretItems>();
        ASSERT_TRUE(ctx.token_storage().save_token(token));
        // The process id keeps two runs on one machine apart. Tests of the same process share the
        // folder name, which is why TearDown removes the folder with its content.
        folder = std::filesystem::temp_directory_path() / ("transfer-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A file of `size` pseudo-random bytes.
    std::string make_file(const std::string& name, std::uint64_t size) {
        std::string path = (folder / name).string();
        // The size is the seed, so the content is repeatable: two files of the same size hold the
        // same bytes, whatever their names. Size 0 gives an empty file.
        std::mt19937_64 random(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the path is handed to an upload.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The client is built at the moment of the call and takes the value `token` has then. Lambdas
    // that call client() later thus pick up a token renewed in between.
    api::TransferClient client() const { return api::TransferClient(ctx.config, token); }
    json requests_to(const std::string& path) const { return standin.requests_to(path); }
    // The stored file of the one transfer, compared with the sent one.
    void expect_stored_as_sent(const std::string& sent) const {
        // The service reports where it stored the file, and the test reads it there, so both must
        // share a file system. A failed ASSERT leaves just this helper; the calling test goes on.
        json stored = standin.control("transfers");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["size"], std::filesystem::file_size(sent));
        // EXPECT_TRUE with == is used in place of EXPECT_EQ, which would print megabytes of binary
        // data on a mismatch.
        EXPECT_TRUE(read_file(stored[0]["file_path"]) == read_file(sent)) << "stored bytes differ";
    }

    Standin standin;
    ServiceContext ctx;
    std::string token;
    std::filesystem::path folder;
};

// The threshold belongs to the single upload: a file of exactly 5242880 bytes goes in one request,
// and one byte more switches to chunks, as the chunked tests show.
TEST_F(TransferServiceTest, SingleUploadAtTheThreshold) {
    std::string path = make_file("exact.cry", api::kChunkedUploadThreshold);
    auto reply = command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "bob@example.org"}, {"language", "fr"}});
    EXPECT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["transferId"], "t1");
    EXPECT_EQ(reply["storageUsed"], api::kChunkedUploadThreshold);
    expect_stored_as_sent(path);

    // Looking at the whole record, not just kSingle, also proves that no start, chunk or finalize
    // request was made.
    json all = standin.requests();
    ASSERT_EQ(all.size(), 1u);
    const json& r = all[0];
    EXPECT_EQ(r["path"], kSingle);
    // The vector is compared as a whole, so an added, missing or reordered header fails the test,
    // as does a change of letter case.
    EXPECT_EQ(Standin::header_names(r),
              (std::vector<std::string>{"Host", "Accept", "Authorization", "Content-Type", "Connection", "Content-Length"}));
    EXPECT_EQ(Standin::header(r, "Authorization"), "Bearer " + token);
    std::string type = Standin::header(r, "Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
    // The boundary has the form of a random (version 4) UUID: 36 characters, hexadecimal digits
    // and hyphens. With groups of 8 and 4 digits, each followed by a hyphen, index 14 is the first
    // digit of the third group, where the version stands.
    EXPECT_EQ(boundary.size(), 36u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(boundary[14], '4');
    // The boundary differs from one upload to the next, so the expected body is built with the one
    // that arrived. The stored copy, compared above, checks the file content independently of the
    // client's own body builder.
    EXPECT_TRUE(Standin::body_of(r) ==
                api::TransferClient::create_multipart_body(boundary, read_file(path), "exact.cry", "bob@example.org", "fr"));
}

TEST_F(TransferServiceTest, ChunkedUploadsAssembleTheSentFile) {
    struct Case {
        std::uint64_t size;
        json chunking;  // what the service answers at the start
        std::size_t chunks;
    };
    // The counts follow from size and chunk size: 5242881 bytes at 5242880 give a full chunk and
    // one of 1 byte; 6 MiB at 1 MiB gives six; 6 MiB at the default 5242880 gives 5242880 +
    // 1048576. In the third case the service asks for three chunks although two hold the file: an
    // empty chunk is sent when it is the last one announced.
    const Case cases[] = {
        {api::kChunkedUploadThreshold + 1, json::object(), 2},                    // 5242880 + 1 byte
        {6 * MiB, {{"chunk_size", MiB}}, 6},
        {api::kChunkedUploadThreshold + 1, {{"chunk_size", 5242880}, {"total_chunks", 3}}, 3},  // empty last
        {6 * MiB, {{"omit_chunk_size", true}}, 2},                                 // the default size
    };
    for (const Case& c : cases) {
        // Each case needs a fresh service, because the checks below expect a single stored
        // transfer and the upload id u1. The user goes with the reset, so it is added again before
        // a token is requested.
        standin.reset();
        standin.add_user({{"email", "ann@example.org"}, {"password", "pw"}, {"storage_plan", "giga_month"}});
        token = standin.token_for("ann@example.org");
        standin.control("chunking", c.chunking);
        std::string path = make_file("big.cry", c.size);
        std::vector<double> progress;
        // The callback runs once per chunk, so the number of values equals the number of chunks,
        // an empty last one included. The final value is compared exactly, which n/n allows in
        // floating point.
        auto result = client().upload_file(path, "bob@example.org", "en", [&](double p) { progress.push_back(p); });
        ASSERT_TRUE(result) << result.error().debug_form() << " " << c.chunking.dump();
        expect_stored_as_sent(path);

        json start = requests_to(kStart);
        ASSERT_EQ(start.size(), 1u);
        // The text is compact JSON with its keys in alphabetical order, the default order of
        // nlohmann::json. The start request carries no language; that goes with finalize.
        EXPECT_EQ(Standin::body_of(start[0]),
                  R"({"filename":"big.cry","filesize":)" + std::to_string(c.size) + R"(,"recipient_email":"bob@example.org"})");
        json chunks = requests_to(kChunk);
        ASSERT_EQ(chunks.size(), c.chunks) << c.chunking.dump();
        // The Content-Type value contains the boundary, so the number of distinct values in this
        // set is the number of distinct boundaries.
        std::set<std::string> boundaries;
        for (const auto& r : chunks) {
            boundaries.insert(Standin::header(r, "Content-Type"));
            EXPECT_EQ(Standin::header(r, "Authorization"), "Bearer " + token);
        }
        EXPECT_EQ(boundaries.size(), c.chunks);  // a fresh boundary per chunk
        ASSERT_EQ(progress.size(), c.chunks);
        EXPECT_EQ(progress.back(), 1.0);
        json finalize = requests_to(kFinalize);
        ASSERT_EQ(finalize.size(), 1u);
        EXPECT_EQ(Standin::body_of(finalize[0]),
                  R"({"language":"en","recipient_email":"bob@example.org","upload_id":"u1"})");
    }
}

// Start replies scripted by the test: chunks and finalize answered by script too, so what the
// client sends can be read from the records.
TEST_F(TransferServiceTest, StartReplyCases) {
    // An empty JSON object is enough for the client to take a chunk as accepted.
    const json chunk_ok = {{"status", 200}, {"body", "{}"}};
    // These values must come back in the command reply: transfer_id as transferId, expires_at_iso
    // as expiresAt and storage_info.used as storageUsed.
    const json finalized = {{"status", 200},
                            {"json", {{"success", true}, {"transfer_id", "abc"}, {"expires_at_iso", "2025-01-31T12:00:00Z"},
                                      {"storage_info", {{"used", 1048576}}}}}};
    // One file of 5242881 bytes serves all the cases, since a reset clears the service and not the
    // test's folder.
    std::string path = make_file("big.cry", api::kChunkedUploadThreshold + 1);
    struct Case {
        json start;
        json chunk_replies;
        // Empty means the upload is expected to succeed.
        std::optional<Kind> error;
        // A chunk the service refuses counts here too, because its bytes were sent before the
        // refusal came back.
        std::vector<std::size_t> chunk_bytes;  // file bytes carried by each chunk sent
        bool finalized;
    };
    // A chunk_size that is negative, a float or a string counts as absent, so the default gives
    // 5242880 + 1 bytes. total_chunks and upload_id are strict: -1, 1.0 or a numeric id refuse the
    // reply before a chunk goes out. Zero chunks lead straight to finalize. With 4 announced, the
    // third reads nothing and is not the last, so the upload fails. 104857600 (100 MiB) is the
    // largest chunk size accepted; it takes the whole file in one chunk.
    const Case cases[] = {
        {{{"upload_id", "u"}, {"chunk_size", -1}, {"total_chunks", 2}}, {chunk_ok, chunk_ok}, {}, {5242880, 1}, true},
        {{{"upload_id", "u"}, {"chunk_size", 1048576.0}, {"total_chunks", 2}}, {chunk_ok, chunk_ok}, {}, {5242880, 1}, true},
        {{{"upload_id", "u"}, {"chunk_size", "1048576"}, {"total_chunks", 2}}, {chunk_ok, chunk_ok}, {}, {5242880, 1}, true},
        {{{"upload_id", "u"}, {"total_chunks", 0}}, json::array(), {}, {}, true},
        {{{"upload_id", "u"}, {"total_chunks", 4}}, {chunk_ok, chunk_ok}, Kind::ReadingFileContent, {5242880, 1}, false},
        {{{"upload_id", 123}, {"total_chunks", 2}}, json::array(), Kind::ApiInvalidResponse, {}, false},
        {{{"upload_id", "u"}, {"total_chunks", -1}}, json::array(), Kind::ApiInvalidResponse, {}, false},
        {{{"upload_id", "u"}, {"total_chunks", 1.0}}, json::array(), Kind::ApiInvalidResponse, {}, false},
        // A chunk size beyond any plan's file is refused before the file is opened.
        {{{"upload_id", "u"}, {"chunk_size", 104857601}, {"total_chunks", 1}}, json::array(), Kind::ApiInvalidResponse, {}, false},
        {{{"upload_id", "u"}, {"chunk_size", 18446744073709551615u}, {"total_chunks", 1}}, json::array(),
         Kind::ApiInvalidResponse, {}, false},
        // A refused chunk stops everything.
        {{{"upload_id", "u"}, {"chunk_size", 1048576}, {"total_chunks", 6}},
         {chunk_ok, {{"status", 400}, {"json", {{"error", "SERVERR_INVALID_CHUNK_INDEX"}}}}},
         Kind::ApiInvalidChunkIndex, {1048576, 1048576}, false},
        // A count far beyond the file ends at the first chunk that reads nothing.
        {{{"upload_id", "u"}, {"chunk_size", 104857600}, {"total_chunks", 18446744073709551615u}}, {chunk_ok},
         Kind::ReadingFileContent, {5242881}, false},
    };
    for (const Case& c : cases) {
        standin.reset();
        // json::array states that this is a list of replies; from bare braces nlohmann::json would
        // have to guess between an array and an object.
        standin.script(kStart, json::array({{{"status", 200}, {"json", c.start}}}));
        if (!c.chunk_replies.empty()) standin.script(kChunk, c.chunk_replies);
        // Finalize would succeed even in the cases that must not reach it. A client that finalized
        // wrongly would then return success, and both the reply and the request count would show
        // it.
        standin.script(kFinalize, json::array({finalized}));
        auto reply = command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "bob@example.org"}, {"language", "en"}});
        if (c.error) {
            // The whole text is compared, so a failure must still carry the other keys, set to
            // null and in this order. The error key is derived from the expected kind.
            EXPECT_EQ(reply.dump(), R"({"success":false,"transferId":null,"expiresAt":null,"storageUsed":null,"errorKey":")" +
                                        std::string(BrenikError(*c.error).localization_key()) + "\"}")
                << c.start.dump();
        } else {
            EXPECT_EQ(reply.dump(),
                      R"({"success":true,"transferId":"abc","expiresAt":"2025-01-31T12:00:00Z","storageUsed":1048576,"errorKey":null})")
                << c.start.dump();
        }
        // The ASSERT protects the loop below, which indexes chunk_bytes by the position of the
        // received chunk.
        json chunks = requests_to(kChunk);
        ASSERT_EQ(chunks.size(), c.chunk_bytes.size()) << c.start.dump();
        const std::string sent = read_file(path);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            std::string body = Standin::body_of(chunks[i]);
            // 30 is the length of "multipart/form-data; boundary=", so what remains is the
            // boundary itself.
            std::string boundary = Standin::header(chunks[i], "Content-Type").substr(30);
            // With no chunks the loop body does not run, so the first element is not read from an
            // empty list.
            const std::size_t stride = c.chunk_bytes[0];  // every chunk but the last is full
            // Chunk indexes start at 0. For 5242880 + 1 bytes, chunk 1 must carry the single byte
            // at offset 5242880.
            std::string expected = api::TransferClient::create_chunk_multipart_body(
                boundary, "u", i, sent.substr(i * stride, c.chunk_bytes[i]));
            EXPECT_TRUE(body == expected) << c.start.dump() << " chunk " << i;
        }
        EXPECT_EQ(requests_to(kFinalize).size(), c.finalized ? 1u : 0u) << c.start.dump();
    }
}

TEST_F(TransferServiceTest, TokenAndFileChecks) {
    // Same service, but a store without a token. ctx stays signed in for the second half of the
    // test.
    ServiceContext signed_out{ctx.config, std::make_shared<platform::MemorySecretItems>()};
    const char* not_signed_in = "BRENIK_ERROR_API_NOT_AUTHENTICATED";
    // The path names no file either, so this also fixes the order of the checks: the missing token
    // is reported before the file is looked at.
    EXPECT_EQ(command_reply(signed_out, "upload_file", {{"filePath", "/no/such/file"}, {"recipientEmail", "r"}, {"language", "en"}})["errorKey"], not_signed_in);
    EXPECT_EQ(command_reply(signed_out, "get_transfer_history").dump(),
              R"({"success":false,"transfers":[],"storageUsed":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})");
    EXPECT_EQ(command_reply(signed_out, "delete_transfer", {{"transferId", "t1"}})["errorKey"], not_signed_in);
    EXPECT_EQ(command_reply(signed_out, "send_sms", {{"phoneNumber", "+331"}, {"password", "pw"}, {"language", "en"}}).dump(),
              R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_NOT_AUTHENTICATED"})");
    EXPECT_TRUE(standin.requests().empty());

    // A path with a NUL names no file (not the file named by the text before the NUL).
    const std::string before_nul = make_file("a.cry", 10) + std::string("\0.txt", 5);
    // Four ways not to be a readable regular file: missing, a directory, a device whose data has
    // no end, and a name with a NUL inside. For the last, a.cry really exists, so cutting the path
    // at the NUL would upload it and fail the test.
    for (std::string path : {std::string("/no/such/file"), folder.string(), std::string("/dev/zero"), before_nul}) {
        EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "r"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT") << path;
    }
    // Still no request after these four uploads: the file is checked before the service is
    // contacted.
    EXPECT_TRUE(standin.requests().empty());

    // An expired token is sent as it is; the refusal comes back mapped and the token stays.
    std::string expired = standin.token_for("ann@example.org", 1000);
    ASSERT_TRUE(ctx.token_storage().save_token(expired));
    EXPECT_EQ(command_reply(ctx, "get_transfer_history")["errorKey"], "BRENIK_ERROR_API_TOKEN_EXPIRED");
    EXPECT_EQ(ctx.token_storage().get_token(), expired);
}

// The file changes under a chunked upload: replaced by a FIFO after the size was read (the
// open must not wait for a writer), or rewritten in place between two chunks (what was sent
// is a mix of two files, so the upload is not finalized).
TEST_F(TransferServiceTest, FileReplacedOrRewrittenDuringAChunkedUpload) {
    // At 1 MiB per chunk this makes six chunks, so much of the file is still unread while the
    // service holds back its first answers.
    const std::string path = make_file("moving.cry", 6 * MiB);
    const std::string fifo = (folder / "fifo").string();
    // Polls the request records every 50 ms, for at most 10 seconds, then runs `then` even if the
    // request was not seen. The thread captures by copy because `to` and `then` are gone once this
    // lambda returns. What `then` itself refers to must live until the join.
    auto once_sent = [&](const char* to, const std::function<void()>& then) {
        return std::thread([=, this] {
            for (int i = 0; i < 200 && requests_to(to).empty(); ++i) ::usleep(50 * 1000);
            then();
        });
    };
    // The FIFO takes the file's place while the service thinks about the start request.
    standin.control("chunking", {{"chunk_size", MiB}});
    // The request is recorded on arrival and its answer delayed, which gives the polling thread
    // time to act before the client goes on to the chunks.
    standin.script(kStart, json::array({{{"action", "pass"}, {"delay", 2}}}));
    // The FIFO is made beforehand in the same folder, so the rename replaces the file in one step
    // and the path names something at every moment.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread swap = once_sent(kStart, [&] { std::filesystem::rename(fifo, path); });
    std::atomic<bool> done{false}, unblocked{false};
    // After 15 seconds without `done`, the watchdog releases an upload stuck on opening the FIFO,
    // so the test fails instead of hanging. O_NONBLOCK keeps the watchdog from getting stuck in
    // turn: without a reader, its open fails at once.
    std::thread watchdog([&] {
        for (int i = 0; i < 150 && !done; ++i) ::usleep(100 * 1000);
        if (done) return;
        unblocked = true;  // the upload waits on the FIFO: give it a writer that ends at once
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    auto reply = command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "bob@example.org"}, {"language", "en"}});
    // This must come before the joins: otherwise the watchdog would run its full 15 seconds and
    // set `unblocked`, failing a good upload. No ASSERT may stand between the start of a thread
    // and its join, since leaving the test with a joinable thread ends the process.
    done = true;
    swap.join();
    watchdog.join();
    EXPECT_FALSE(unblocked) << "the upload waited for a writer of the FIFO";
    EXPECT_EQ(reply["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT");
    EXPECT_TRUE(requests_to(kFinalize).empty());

    // Rewritten in place while the service takes the first chunk.
    standin.reset();
    // The reset removed the user. The upload goes through command_reply, so the new token has to
    // be saved in ctx and not just assigned to `token`.
    standin.add_user({{"email", "ann@example.org"}, {"password", "pw"}, {"storage_plan", "giga_month"}});
    token = standin.token_for("ann@example.org");
    ASSERT_TRUE(ctx.token_storage().save_token(token));
    // The path now names the FIFO. Without the removal, make_file would open it for writing and
    // wait for a reader.
    std::filesystem::remove(path);
    make_file("moving.cry", 6 * MiB);
    standin.control("chunking", {{"chunk_size", MiB}});
    standin.script(kChunk, json::array({{{"action", "pass"}, {"delay", 2}}}));
    // Offset 4 MiB is the start of the fifth chunk, which has not been sent while the first awaits
    // its answer. Seven bytes are overwritten and the file keeps its 6 MiB, so its size alone
    // can't reveal the change.
    std::thread rewrite = once_sent(kChunk, [&] {
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(4 * MiB));
        out.write("changed", 7);
    });
    reply = command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "bob@example.org"}, {"language", "en"}});
    rewrite.join();
    EXPECT_EQ(reply["errorKey"], "BRENIK_ERROR_READING_FILE_CONTENT");
    EXPECT_TRUE(requests_to(kFinalize).empty());
    EXPECT_TRUE(standin.control("transfers").empty());
}

// Quitting while requests run (the window closed during an upload or a list refresh): the
// process ends as it should, and no request's thread has the crypto library pulled from under
// its TLS by the exit. Each round quits a fresh process of this program, a little later each
// time, while a thread of it keeps making requests.
TEST_F(TransferServiceTest, QuittingWhileRequestsRunEndsCleanly) {
    ::setenv("BRENIK_QUIT_TOKEN", token.c_str(), 1);
    // Fifteen rounds, from 30 to 310 ms in steps of 20, so that the exit meets a request at
    // different stages.
    for (int after_ms = 30; after_ms <= 310; after_ms += 20) {
        ::setenv("BRENIK_QUIT_AFTER_MS", std::to_string(after_ms).c_str(), 1);
        // The environment is set before the fork, so the child has little to do before it becomes
        // a new process.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child replaces itself with a fresh run of this same program, limited to the disabled
        // test below. If that fails, _exit(127) leaves without running the parent's exit handlers,
        // and the check below reports status 127.
        if (pid == 0) {
            // Standard output is silenced to keep the child's GoogleTest lines out of this run's;
            // standard error stays visible.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::execl("/proc/self/exe", "service_tests", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=TransferServiceQuit.DISABLED_RequestsThenQuit", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // Waiting here also keeps the rounds apart: one child has ended before the next is
        // started.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A crash during exit shows as a signal and not as an exit status, so both are checked and
        // the message says which it was.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "quit after " << after_ms << " ms: " << (WIFSIGNALED(status) ? "signal " : "status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

// The process that quits, run by the test above (and only by it).
TEST(TransferServiceQuit, DISABLED_RequestsThenQuit) {
    keep_crypto_library_until_exit();  // as the desktop start-up does
    const Standin standin;
    const api::ServiceConfig config = standin.config();
    // The token comes from the parent because this is a plain TEST: the fixture's SetUp would
    // reset the service that the parent test is using.
    const std::string token = std::getenv("BRENIK_QUIT_TOKEN");
    // The loop has no end and the thread is detached, so nothing waits for it and a request can be
    // under way when the process exits. It works on its own copies of the configuration and the
    // token.
    std::thread([=] {
        for (;;) (void)api::TransferClient(config, token).get_history();
    }).detach();
    ::usleep(static_cast<useconds_t>(std::atoi(std::getenv("BRENIK_QUIT_AFTER_MS"))) * 1000);
    // std::exit runs the exit handlers and static destructors while the other thread is still at
    // work, which is the situation under test.
    std::exit(0);
}

TEST_F(TransferServiceTest, EmptyFileAndRefusals) {
    std::string empty = make_file("empty.cry", 0);
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", empty}, {"recipientEmail", "bob@example.org"}, {"language", "en"}})["success"], true);
    expect_stored_as_sent(empty);

    // Adding the same e-mail again changes the plan of the account that the saved token belongs
    // to, so no new token is needed.
    standin.add_user({{"email", "ann@example.org"}, {"password", "pw"}, {"storage_plan", "free"}});
    std::string big = make_file("big.cry", 6 * MiB);
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", big}, {"recipientEmail", "bob@example.org"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_FILE_SIZE_TOO_BIG");
    // Refused by a front server before the body was read: the reply still counts, not the
    // connection it closed.
    std::string at_threshold = make_file("five.cry", api::kChunkedUploadThreshold);
    // The two uploads below take these replies in order. A bare 413 without a body and a 400 with
    // an error code must both end in the same error key.
    standin.script(kSingle, json::array({{{"status", 413}, {"early", true}},
                                         {{"status", 400}, {"early", true}, {"body", R"({"error":"SERVERR_FILE_TOO_LARGE"})"}}}));
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", at_threshold}, {"recipientEmail", "b"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_FILE_SIZE_TOO_BIG");
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", at_threshold}, {"recipientEmail", "b"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_FILE_SIZE_TOO_BIG");
    // Three different failures, again used in order: valid JSON that denies success without a code
    // is unknown, a 200 that is not JSON is an invalid response, and a closed connection is a
    // network error.
    standin.script(kSingle, json::array({{{"status", 200}, {"json", {{"success", false}}}},
                                         {{"status", 200}, {"body", "<html>"}},
                                         {{"action", "close"}}}));
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", empty}, {"recipientEmail", "b"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_API_UNKNOWN");
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", empty}, {"recipientEmail", "b"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_API_INVALID_RESPONSE");
    EXPECT_EQ(command_reply(ctx, "upload_file", {{"filePath", empty}, {"recipientEmail", "b"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_API_NETWORK");
}

// A request that the service read and then dropped without a reply may well have been acted
// upon (a chunk stored, a transfer made, an SMS sent): it is not sent again, even when it went
// on a connection that earlier requests or a redirect had used, and the operation fails in
// transport.
TEST_F(TransferServiceTest, ARequestDroppedUnansweredIsNotSentAgain) {
    const std::string sms = "/auth/api/protected/send_sms.php";
    const std::string big = make_file("big.cry", api::kChunkedUploadThreshold + 1);
    // Success is mapped to Kind::No, so an upload that unexpectedly succeeds fails the comparison
    // with ApiNetworkError.
    auto upload = [&] {
        auto sent = client().upload_file(big, "bob@example.org", "en");
        return sent.ok() ? Kind::No : sent.error().kind();
    };
    struct Case {
        std::string path;       // where the service drops the connection
        json script;
        std::function<Kind()> call;
        std::string dropped;    // the request that must have arrived once
    };
    // In the SMS case the first request gets a 307, which keeps the method and the body, so the
    // same POST goes on to the ?moved address and is dropped there. Both replies are scripted
    // under the plain path, while the record is looked up with its query.
    const Case cases[] = {
        {kChunk, json::array({{{"action", "close"}}}), upload, kChunk},
        {kFinalize, json::array({{{"action", "close"}}}), upload, kFinalize},
        {sms,
         json::array({{{"status", 307}, {"headers", {{"Location", standin.origin() + sms + "?moved"}}}},
                      {{"action", "close"}}}),
         [&] {
             auto sent = client().send_sms("+33600000000", brenik::Secret::from_text("generated pw"), "fr");
             return sent.ok() ? Kind::No : sent.error().kind();
         },
         sms + "?moved"},
    };
    for (const Case& c : cases) {
        standin.reset();
        standin.add_user({{"email", "ann@example.org"}, {"password", "pw"}, {"storage_plan", "giga_month"},
                          {"sms_credit", 2}});
        // The lambdas in `cases` were built before this token existed, but they call client() when
        // run and so use it.
        token = standin.token_for("ann@example.org");
        standin.script(c.path, c.script);
        EXPECT_EQ(c.call(), Kind::ApiNetworkError) << c.dropped;
        // Two records would mean that the client, or libcurl beneath it, had repeated the request.
        EXPECT_EQ(requests_to(c.dropped).size(), 1u) << c.dropped;
        EXPECT_EQ(standin.control("transfers").size(), 0u) << c.dropped;
        // Being the first request on its connection matters because libcurl may resend a request
        // by itself when a reused connection closes before a reply.
        for (const json& r : standin.requests()) EXPECT_EQ(r["on_connection"], 1) << r["path"];
    }
    // The last case gave the user 2 credits again, so a message sent by it would leave 1.
    EXPECT_EQ(standin.control("user?email=ann@example.org")["sms_credit"], 2);  // no SMS went out
}

// Each request has a connection of its own and says so, yet only the first makes a full TLS
// handshake (none, where an earlier test left its session): the next resumes it, across
// clients (each command makes its own), and requests from the worker pool's threads running at
// once share the cache safely. Which of those resume depends on when each thread finds a
// ticket there, so only some are asked to.
TEST_F(TransferServiceTest, ConnectionsOfTheirOwnResumeTheTlsSession) {
    // These two run one after the other before the pool starts, so they are records 0 and 1. The
    // second can rely on the session left by the first.
    ASSERT_TRUE(client().get_history().ok());
    ASSERT_TRUE(client().get_history().ok());
    // The threads count their failures in an atomic, and the check is made after the join, on the
    // test's own thread.
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (!client().get_history().ok()) ++failed;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(failed, 0);
    json sent = requests_to("/auth/api/protected/file_transfer_history.php");
    // 2 requests in sequence plus 4 threads with 3 each.
    ASSERT_EQ(sent.size(), 14u);
    std::set<int> connections;
    int resumed_at_once = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        connections.insert(sent[i]["connection"].get<int>());
        EXPECT_EQ(sent[i]["on_connection"], 1);
        EXPECT_EQ(Standin::header(sent[i], "Connection"), "close");
        // The first two records are left out: record 1 is expected to resume and would satisfy the
        // check below even if no pool request did.
        if (i >= 2 && sent[i]["tls_resumed"] == true) ++resumed_at_once;
    }
    EXPECT_EQ(sent[1]["tls_resumed"], true);
    EXPECT_GT(resumed_at_once, 0);
    // As many distinct connection numbers as requests: no connection was shared.
    EXPECT_EQ(connections.size(), sent.size());
}

TEST_F(TransferServiceTest, HistoryAndDelete) {
    // 10 bytes sent to two recipients make the 20 bytes of storage in the list, and deleting t1
    // brings them down to 10.
    std::string path = make_file("one.cry", 10);
    ASSERT_EQ(command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "bob@example.org"}, {"language", "en"}})["success"], true);
    ASSERT_EQ(command_reply(ctx, "upload_file", {{"filePath", path}, {"recipientEmail", "eve@example.org"}, {"language", "en"}})["success"], true);
    auto history = command_reply(ctx, "get_transfer_history");
    EXPECT_EQ(history.dump(),
              R"({"success":true,"transfers":[)"
              R"({"id":"t1","recipientEmail":"bob@example.org","originalFilename":"one.cry","expiresAt":"2030-01-31T12:00:00Z","downloadedAt":null,"fileDeletedAt":null,"status":"available","isPresent":true,"isActive":true},)"
              R"({"id":"t2","recipientEmail":"eve@example.org","originalFilename":"one.cry","expiresAt":"2030-01-31T12:00:00Z","downloadedAt":null,"fileDeletedAt":null,"status":"available","isPresent":true,"isActive":true}],)"
              R"("storageUsed":20,"errorKey":null})");
    json get = requests_to("/auth/api/protected/file_transfer_history.php");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0]["method"], "GET");
    // A GET without a body must carry neither Content-Type nor Content-Length, unlike the POST for
    // the deletion below.
    EXPECT_EQ(Standin::header_names(get[0]), (std::vector<std::string>{"Host", "Accept", "Authorization", "Connection"}));

    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "t1"}}).dump(), R"({"success":true,"storageUsed":10,"errorKey":null})");
    json del = requests_to("/auth/api/protected/file_transfer_delete.php");
    EXPECT_EQ(Standin::body_of(del[0]), R"({"transfer_id":"t1"})");
    EXPECT_EQ(Standin::header_names(del[0]),
              (std::vector<std::string>{"Host", "Accept", "Authorization", "Content-Type", "Connection", "Content-Length"}));
    // Deleting the same transfer twice is an error the second time and leaves t2 in the list.
    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "t1"}})["errorKey"], "BRENIK_ERROR_API_TRANSFER_NOT_FOUND");
    EXPECT_EQ(command_reply(ctx, "get_transfer_history")["transfers"].size(), 1u);

    const char* history_path = "/auth/api/protected/file_transfer_history.php";
    struct Case {
        const char* body;
        const char* reply;
    };
    // The object is left open after a comma, so that each case can append its own status or leave
    // it out.
    const std::string element = R"({"id":"x","recipient_email":"r","original_filename":"f","expires_at_iso":"e",)";
    // Pairs of service body and expected reply. The list does not depend on `success`, and a
    // storage_used that is a string or has a fraction becomes null, while -3 is kept. An entry may
    // also be an array, with its fields taken by position. One entry without a status refuses the
    // whole list, valid entries included, as do a `transfers` that is null or an object, and an
    // empty body.
    const std::string cases[][2] = {
        {R"({"transfers":[]})", R"({"success":true,"transfers":[],"storageUsed":null,"errorKey":null})"},
        {R"({"success":false,"transfers":[],"storage_used":"12345"})",
         R"({"success":true,"transfers":[],"storageUsed":null,"errorKey":null})"},
        {R"({"transfers":[],"storage_used":12345.5})", R"({"success":true,"transfers":[],"storageUsed":null,"errorKey":null})"},
        {R"({"transfers":[["x","r","f","e","d",null,"expiredAndDeleted"]],"storage_used":-3})",
         R"({"success":true,"transfers":[{"id":"x","recipientEmail":"r","originalFilename":"f","expiresAt":"e","downloadedAt":"d","fileDeletedAt":null,"status":"expiredAndDeleted","isPresent":false,"isActive":false}],"storageUsed":-3,"errorKey":null})"},
        {"{\"transfers\":[" + element + R"("status":"expired"},)" + element + R"("status":"Available"}]})",
         R"({"success":true,"transfers":[{"id":"x","recipientEmail":"r","originalFilename":"f","expiresAt":"e","downloadedAt":null,"fileDeletedAt":null,"status":"expired","isPresent":true,"isActive":false},{"id":"x","recipientEmail":"r","originalFilename":"f","expiresAt":"e","downloadedAt":null,"fileDeletedAt":null,"status":"Available","isPresent":false,"isActive":false}],"storageUsed":null,"errorKey":null})"},
        {"{\"transfers\":[" + element + R"("status":"available"},)" + element + "\"x\":1}]}",
         R"({"success":false,"transfers":[],"storageUsed":null,"errorKey":"BRENIK_ERROR_API_INVALID_RESPONSE"})"},
        {R"({"transfers":null})", R"({"success":false,"transfers":[],"storageUsed":null,"errorKey":"BRENIK_ERROR_API_INVALID_RESPONSE"})"},
        {R"({"transfers":{}})", R"({"success":false,"transfers":[],"storageUsed":null,"errorKey":"BRENIK_ERROR_API_INVALID_RESPONSE"})"},
        {"", R"({"success":false,"transfers":[],"storageUsed":null,"errorKey":"BRENIK_ERROR_API_INVALID_RESPONSE"})"},
    };
    // isPresent and isActive are derived from the status text: "available" sets both, "expired"
    // just the first, "expiredAndDeleted" neither. The match is case-sensitive, so "Available" is
    // passed on as it came with both flags false.
    for (const auto& c : cases) {
        standin.script(history_path, json::array({{{"status", 200}, {"body", c[0]}}}));
        EXPECT_EQ(command_reply(ctx, "get_transfer_history").dump(), c[1]) << c[0];
    }

    const char* delete_path = "/auth/api/protected/file_transfer_delete.php";
    // For a deletion the HTTP status decides: a 200 counts as done even with success false, and a
    // 404 means not found even without JSON. A used value of 0 is reported as 0, not null. A 200
    // still has to hold JSON, so "ok" is an invalid response.
    standin.script(delete_path, json::array({{{"status", 200}, {"body", R"({"success":false})"}},
                                             {{"status", 200}, {"body", R"({"storage_info":{"used":0}})"}},
                                             {{"status", 404}, {"body", "Not Found"}},
                                             {{"status", 200}, {"body", "ok"}}}));
    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "a"}}).dump(), R"({"success":true,"storageUsed":null,"errorKey":null})");
    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "a"}}).dump(), R"({"success":true,"storageUsed":0,"errorKey":null})");
    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "a"}})["errorKey"], "BRENIK_ERROR_API_TRANSFER_NOT_FOUND");
    EXPECT_EQ(command_reply(ctx, "delete_transfer", {{"transferId", "a"}})["errorKey"], "BRENIK_ERROR_API_INVALID_RESPONSE");
}

TEST_F(TransferServiceTest, PasswordBySms) {
    // The account starts with 2 credits from SetUp. The calls below bring it to 1, then 0, and the
    // third is refused.
    EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "+33600000000"}, {"password", "generated pw"}, {"language", "fr"}}).dump(),
              R"({"success":true,"creditsRemaining":1,"errorKey":null})");
    json sent = requests_to("/auth/api/protected/send_sms.php");
    EXPECT_EQ(Standin::body_of(sent[0]), R"({"language":"fr","password":"generated pw","phoneNumber":"+33600000000"})");
    EXPECT_EQ(Standin::header_names(sent[0]),
              (std::vector<std::string>{"Host", "Accept", "Authorization", "Content-Type", "Connection", "Content-Length"}));
    EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "+33600000000"}, {"password", "pw"}, {"language", "fr"}})["creditsRemaining"], 0);
    EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "+33600000000"}, {"password", "pw"}, {"language", "fr"}})["errorKey"], "BRENIK_ERROR_API_NO_SMS_CREDITS");
    // No credits are left by now, yet the error is about the number: an invalid number is reported
    // ahead of missing credits.
    EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "0600"}, {"password", "pw"}, {"language", "fr"}})["errorKey"], "BRENIK_ERROR_API_INVALID_PHONE_NUMBER");

    const char* sms = "/auth/api/protected/send_sms.php";
    // Unlike a deletion, an SMS needs `success` to be the boolean true; false, the string "true"
    // or no field at all means it failed. The credits are optional: a string, 12.0 or a number too
    // large gives null without failing the call. 4294967297 is 2^32 + 1, which cut to 32 bits
    // would pass for 1. An empty body is an invalid response.
    const std::string cases[][2] = {
        {R"({"success":true})", R"({"success":true,"creditsRemaining":null,"errorKey":null})"},
        {R"({"success":true,"credits_remaining":12})", R"({"success":true,"creditsRemaining":12,"errorKey":null})"},
        {R"({"success":true,"credits_remaining":"12"})", R"({"success":true,"creditsRemaining":null,"errorKey":null})"},
        {R"({"success":true,"credits_remaining":12.0})", R"({"success":true,"creditsRemaining":null,"errorKey":null})"},
        {R"({"success":true,"credits_remaining":-7})", R"({"success":true,"creditsRemaining":-7,"errorKey":null})"},
        {R"({"success":true,"credits_remaining":4294967297})", R"({"success":true,"creditsRemaining":null,"errorKey":null})"},
        {R"({"success":false})", R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_SMS_SENDING_FAILED"})"},
        {R"({"success":"true"})", R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_SMS_SENDING_FAILED"})"},
        {R"({})", R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_SMS_SENDING_FAILED"})"},
        {"", R"({"success":false,"creditsRemaining":null,"errorKey":"BRENIK_ERROR_API_INVALID_RESPONSE"})"},
    };
    for (const auto& c : cases) {
        standin.script(sms, json::array({{{"status", 200}, {"body", c[0]}}}));
        EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "+1"}, {"password", "pw"}, {"language", "en"}}).dump(), c[1]) << c[0];
    }
    // An error status with a code in its body ends in the same key as a 200 that lacks success.
    standin.script(sms, json::array({{{"status", 502}, {"body", R"({"error":"OVH_API_ERROR"})"}}}));
    EXPECT_EQ(command_reply(ctx, "send_sms", {{"phoneNumber", "+1"}, {"password", "pw"}, {"language", "en"}})["errorKey"], "BRENIK_ERROR_API_SMS_SENDING_FAILED");
}

}  // namespace
}  // namespace brenik::test
