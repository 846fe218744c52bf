// The transfer error mapping, the upload and history replies and the multipart bodies.
#include <gtest/gtest.h>

#include "api/json_reply.hpp"
#include "api/transfer.hpp"

namespace brenik::api {
namespace {

using Kind = BrenikError::Kind;
using nlohmann::json;

// Checks how transfer replies become errors or records, and the exact bytes of the multipart
// bodies sent. Replies are literal JSON given straight to the parsing functions, so no server is
// needed. Errors are chosen by the code in the body first and by the HTTP status second, unlike
// the account mapping, which ignores the status. The multipart tests use a fixed boundary so that
// whole bodies can be compared.
TEST(TransferErrorMapping, StatusAndBodyToVariant) {
    struct Case {
        long status;
        const char* body;
        Kind kind;
    };
    // Any string in `error` settles the result, even an unknown one: 404 with SERVER_ERROR stays
    // unknown, although 404 alone means not found. The status counts only when `error` is null,
    // absent or not a string, or when the body is no object. `error_code` is not looked at here.
    // Most code rows use 500, which by itself gives the unknown error, so their result can only
    // come from the code.
    const Case cases[] = {
        {401, R"({"error":"AUTH_TOKEN_EXPIRED"})", Kind::ApiTokenExpired},
        {400, R"({"error":"SERVERR_FILE_TOO_LARGE"})", Kind::FileSizeTooBig},  // the code wins
        {404, R"({"error":"SERVER_ERROR"})", Kind::ApiUnknownError},           // no fallback to the status
        {404, R"({"error":"USER_ALREADY_EXISTS"})", Kind::ApiUnknownError},    // an account-only code
        {401, R"({"error":"auth_required"})", Kind::ApiUnknownError},
        {404, R"({"error":null})", Kind::ApiTransferNotFound},
        {429, R"({"error":401})", Kind::ApiMaxFilesLimitReached},
        {413, "", Kind::FileSizeTooBig},
        {502, "<html>bad gateway</html>", Kind::ApiUnknownError},
        {500, R"({"error_code":"AUTH_REQUIRED"})", Kind::ApiUnknownError},
        {401, R"(["AUTH_REQUIRED"])", Kind::ApiNotAuthenticated},
        {400, R"({"error":{"code":"X"}})", Kind::ApiValidationError},
        {403, "{}", Kind::ApiNoSmsCredits},
        {410, "{}", Kind::ApiUploadExpired},
        {418, "{}", Kind::ApiUnknownError},
        {500, R"({"error":"AUTH_REQUIRED"})", Kind::ApiNotAuthenticated},
        {500, R"({"error":"SERVERR_AUTH_REQUIRED"})", Kind::ApiNotAuthenticated},
        {500, R"({"error":"AUTH_INVALID_CREDENTIALS"})", Kind::ApiInvalidCredentials},
        {500, R"({"error":"VALIDATION_MISSING_FIELDS"})", Kind::ApiValidationError},
        {500, R"({"error":"SERVERR_VALIDATION_MISSING_FIELDS"})", Kind::ApiValidationError},
        {500, R"({"error":"SERVERR_TRANSFER_NOT_FOUND"})", Kind::ApiTransferNotFound},
        {500, R"({"error":"SERVERR_TRANSFER_NOT_AVAILABLE"})", Kind::ApiTransferNotAvailable},
        {500, R"({"error":"SERVERR_UPLOAD_EXPIRED"})", Kind::ApiUploadExpired},
        {500, R"({"error":"SERVERR_INVALID_CHUNK_INDEX"})", Kind::ApiInvalidChunkIndex},
        {500, R"({"error":"SERVERR_INCOMPLETE_UPLOAD"})", Kind::ApiIncompleteUpload},
        {500, R"({"error":"INVALID_ENCRYPTED_FILE"})", Kind::ApiInvalidEncryptedFile},
        {500, R"({"error":"SERVERR_MAX_FILES_LIMIT_REACHED"})", Kind::ApiMaxFilesLimitReached},
        {500, R"({"error":"SERVERR_STORAGE_QUOTA_EXCEEDED"})", Kind::ApiStorageQuotaExceeded},
        {500, R"({"error":"NO_CREDITS_SMS"})", Kind::ApiNoSmsCredits},
        {500, R"({"error":"INVALID_PHONE_NUMBER"})", Kind::ApiInvalidPhoneNumber},
        {500, R"({"error":"OVH_API_ERROR"})", Kind::ApiSmsSendingFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferClient::parse_error_response(HttpReply{c.status, c.body, true}), c.kind)
            << c.status << " " << c.body;
    }
    // A body that could not be read is judged by the status alone.
    EXPECT_EQ(TransferClient::parse_error_response(HttpReply{413, "", false}), Kind::FileSizeTooBig);
}

TEST(UploadReply, Table) {
    struct Case {
        const char* body;
        std::optional<Kind> error;
        std::optional<std::int64_t> used;
    };
    // There are three outcomes. Without `success` being exactly true the result is the unknown
    // error. With it, a missing or mistyped required member is an invalid response. Trouble in
    // `storage_info` never fails the upload and only leaves `used` empty: 1500.0 is not an
    // integer, and 9223372036854775808 is one more than 64 signed bits hold.
    const Case cases[] = {
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x"})", {}, {}},
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x","storage_info":{"used":-5}})", {}, -5},
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x","storage_info":{"used":1500.0}})", {}, {}},
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x","storage_info":{"used":9223372036854775808}})", {}, {}},
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x","storage_info":{"used":"5"}})", {}, {}},
        {R"({"success":true,"transfer_id":"t1","expires_at_iso":"x","storage_info":7})", {}, {}},
        {R"({"success":"true","transfer_id":"t1","expires_at_iso":"x"})", Kind::ApiUnknownError, {}},
        {R"({"success":false,"transfer_id":"t1","expires_at_iso":"x"})", Kind::ApiUnknownError, {}},
        {R"({"transfer_id":"t1","expires_at_iso":"x"})", Kind::ApiUnknownError, {}},
        {R"([true])", Kind::ApiUnknownError, {}},
        {R"({"success":true,"transfer_id":42,"expires_at_iso":"x"})", Kind::ApiInvalidResponse, {}},
        {R"({"success":true,"transfer_id":"t1"})", Kind::ApiInvalidResponse, {}},
    };
    for (const Case& c : cases) {
        // The parse result is used unchecked, so each row must be valid JSON; malformed text does
        // not belong in this table.
        auto result = TransferClient::parse_upload_response(*parse_reply_json(c.body, DuplicateKeys::LastWins));
        if (c.error) {
            // The assertion leaves the test here, since asking a successful result for its error
            // would not be valid.
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error(), *c.error) << c.body;
        } else {
            ASSERT_TRUE(result) << c.body;
            // Successful rows must all carry this id and expiry, because the table has no columns
            // for them.
            EXPECT_EQ(result->transfer_id, "t1");
            EXPECT_EQ(result->expires_at, "x");
            EXPECT_EQ(result->storage_used, c.used) << c.body;
        }
    }
}

TEST(HistoryElement, ObjectAndArrayForms) {
    // `json::parse` throws on malformed text, so the rows have to be valid JSON and test the
    // record reader alone.
    auto read = [](const char* text) { return read_file_transfer(json::parse(text)); };
    // A null time and an absent one read the same, and the unknown member is ignored.
    auto t = read(R"({"id":"a","recipient_email":"r","original_filename":"f.cry","expires_at_iso":"e",
                      "downloaded_at_iso":null,"status":"available","extra":1})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->downloaded_at_iso, std::nullopt);
    EXPECT_EQ(t->file_deleted_at_iso, std::nullopt);
    // The array form goes by position: the fifth entry is the download time and the seventh the
    // status.
    auto a = read(R"(["a","r","f","e","d",null,"expired"])");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->downloaded_at_iso, "d");
    EXPECT_EQ(a->status, "expired");
    // The status is required, and a time must be text or null. The array with six entries is
    // refused: unlike the object form, it cannot leave an entry out.
    for (const char* bad : {R"({"id":"a","recipient_email":"r","original_filename":"f","expires_at_iso":"e"})",
                            R"({"id":17,"recipient_email":"r","original_filename":"f","expires_at_iso":"e","status":"s"})",
                            R"({"id":"a","recipient_email":"r","original_filename":"f","expires_at_iso":"e",
                                "downloaded_at_iso":3,"status":"s"})",
                            R"(["a","r","f","e",null,null])", R"("a")", "null"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

TEST(Multipart, SingleUploadBytes) {
    const std::string b = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The content is passed with its length, so the NUL in the middle must arrive and not end the
    // body. The text fields come before the file part.
    EXPECT_EQ(TransferClient::create_multipart_body(b, std::string("x\0y", 3), "report.cry", "r@x.org", "fr"),
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"recipient_email\"\r\n\r\n"
              "r@x.org\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
              "fr\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"report.cry\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
              std::string("x\0y", 3) + "\r\n"
              "--" + b + "--\r\n");
    // An empty file: its bytes are the line end alone.
    std::string empty = TransferClient::create_multipart_body(b, "", "e", "r", "en");
    // The tail is 2 for the line end, 2 dashes, 36 for the boundary, 2 dashes and 2 for the last
    // line end: 44.
    EXPECT_EQ(empty.substr(empty.size() - 44), "\r\n--" + b + "--\r\n");
    // The sum follows the body's order: 40 is a boundary line, 58 and 51 are the headers of the
    // two text fields, and 3 and 4 their values "r" and "en" with line ends. The file header is 58
    // plus 1 for the name "e", then come 42 for the content type with its blank line, 2 for the
    // line end and 42 for the closing boundary, 381 in all.
    EXPECT_EQ(empty.size(), 40u + 58 + 3 + 40 + 51 + 4 + 40 + 58 + 1 + 42 + 2 + 42);
}

TEST(Multipart, ChunkBytes) {
    const std::string b = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The index appears twice, as a field of its own and within the part's file name, and both
    // must agree.
    EXPECT_EQ(TransferClient::create_chunk_multipart_body(b, "u-1", 12, "abc"),
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"upload_id\"\r\n\r\n"
              "u-1\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"chunk_index\"\r\n\r\n"
              "12\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"chunk\"; filename=\"chunk_12\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "abc\r\n"
              "--" + b + "--\r\n");
    // Index 0 has to be written out as "0", not dropped as empty, also when the chunk itself has
    // no bytes.
    EXPECT_NE(TransferClient::create_chunk_multipart_body(b, "u", 0, "").find("\r\n\r\n0\r\n"), std::string::npos);
}

TEST(Multipart, FileNames) {
    struct Case {
        const char* path;
        const char* name;     // sent as
        const char* in_body;  // inside filename="..."
    };
    // Two steps are checked. First the last path component is taken, with "file.cry" standing in
    // when there is none to use or it is not valid UTF-8. Then only the quote and the line breaks
    // are percent-encoded, since a bare quote would end the file name early and a line break would
    // start a new header line.
    const Case cases[] = {
        {"/tmp/out/report.cry", "report.cry", "report.cry"},
        {"docs/été ü;x=1 'q'.zip", "été ü;x=1 'q'.zip", "été ü;x=1 'q'.zip"},  // ordinary names stay as they are
        {"/tmp/a\"b.cry", "a\"b.cry", "a%22b.cry"},
        {"/tmp/a\r\nContent-Type: x.cry", "a\r\nContent-Type: x.cry", "a%0D%0AContent-Type: x.cry"},
        {"/tmp/bad\xff.cry", "file.cry", "file.cry"},
        {"/", "file.cry", "file.cry"},
        {"dir/..", "file.cry", "file.cry"},
        {"a/b/", "b", "b"},
    };
    for (const Case& c : cases) {
        std::string name = TransferClient::upload_file_name(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        std::string body = TransferClient::create_multipart_body("B", "", name, "r", "en");
        // The closing quote and line end are part of the search, so a name that goes on past the
        // expected text does not match.
        EXPECT_NE(body.find(std::string("filename=\"") + c.in_body + "\"\r\n"), std::string::npos) << c.path;
    }
}

}  // namespace
}  // namespace brenik::api
