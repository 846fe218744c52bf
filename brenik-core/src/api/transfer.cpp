/*
 * Uploads files to the transfer service, lists and deletes transfers, and sends passwords by SMS.
 * Requests go through TransferClient::send, which adds the token and turns a missing reply or a
 * status outside 2xx into an error kind; JSON calls reach it by way of send_json. upload_file
 * picks one multipart request for a small file, or start, chunk and finalize requests for a large
 * one, where the start reply sets the upload id, chunk size and chunk count. Replies are then
 * checked field by field before a result is built.
 */
#include "api/transfer.hpp"

#include <sys/stat.h>

#include <limits>
#include <unordered_map>
#include <utility>

#include "api/auth.hpp"
#include "api/json_reply.hpp"
#include "utils/input_file.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace brenik::api {

using nlohmann::json;
using Kind = BrenikError::Kind;

namespace {

constexpr const char* kCrlf = "\r\n";

// A '"', CR or LF would end the quoted name or the header line early.
std::string quoted_name_text(std::string_view name) {
    // A name such as a"b.txt becomes a%22b.txt. A '%' already in the name stays as it is, so the
    // result cannot always be turned back into the original.
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// One plain form field of a multipart body.
void append_field(std::string& head, std::string_view boundary, std::string_view name, std::string_view value) {
    // The value goes in unescaped, and a reader finds its end by the next boundary line, so the
    // boundary must not occur inside it.
    head.append("--").append(boundary).append(kCrlf);
    head.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    head.append(value).append(kCrlf);
}

// Everything of a multipart body before the file's bytes.
std::string upload_head(std::string_view boundary, std::string_view file_name, std::string_view recipient_email,
                        std::string_view language) {
    // The result ends with the blank line that closes the part's headers, so the file's bytes have
    // to follow directly; anything put between would become part of the file.
    std::string head;
    append_field(head, boundary, "recipient_email", recipient_email);
    append_field(head, boundary, "language", language);
    head.append("--").append(boundary).append(kCrlf);
    head.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
        .append(quoted_name_text(file_name))
        .append("\"\r\n");
    head.append("Content-Type: application/octet-stream\r\n\r\n");
    return head;
}

// Chunks count from 0, as the index is the loop counter of upload_file_chunked. Chunk 3 has the
// chunk_index field 3 and the part name chunk_3.
std::string chunk_head(std::string_view boundary, std::string_view upload_id, std::uint64_t index) {
    const std::string digits = std::to_string(index);
    std::string head;
    append_field(head, boundary, "upload_id", upload_id);
    append_field(head, boundary, "chunk_index", digits);
    head.append("--").append(boundary).append(kCrlf);
    head.append("Content-Disposition: form-data; name=\"chunk\"; filename=\"chunk_").append(digits).append("\"\r\n");
    head.append("Content-Type: application/octet-stream\r\n\r\n");
    return head;
}

// What follows the file's bytes: their line end and the closing boundary line.
std::string multipart_tail(std::string_view boundary) {
    // This line end belongs to the boundary that follows, so the receiver does not add it to the
    // file. The two dashes after the boundary mark the end of the whole body.
    std::string tail = kCrlf;
    tail.append("--").append(boundary).append("--").append(kCrlf);
    return tail;
}

// A JSON integer from 0 to 2^64-1.
std::optional<std::uint64_t> json_uint64(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The JSON library stores a parsed non-negative integer as unsigned, handled above. What gets
    // here is a negative number, which yields none, or a signed value built in code.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// A missing level or a wrong type gives none and not an error, so an upload or a deletion that
// worked is not reported as failed for want of this figure.
std::optional<std::int64_t> storage_info_used(const json& value) {
    const json* info = json_member(value, "storage_info");
    if (!info) return std::nullopt;
    const json* used = json_member(*info, "used");
    return used ? json_int64(*used) : std::nullopt;
}

// What writing to a file changes: its size and its modification time (not the status-change
// time, which a rename or a new link moves too). A chunked upload reads the file over many
// requests; a stamp that moves meanwhile means the chunks would hold pieces of two files.
struct FileStamp {
    off_t size = 0;
    timespec modified{};

    // Nanoseconds count too, so a rewrite that keeps the size within the same second can still
    // show.
    bool operator==(const FileStamp& other) const {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Takes the open descriptor and not the path, so it describes the file being read even if the path
// is renamed or replaced meanwhile.
std::optional<FileStamp> file_stamp(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileStamp{info.st_size, info.st_mtim};
}

// Null counts as success and leaves out untouched, so the caller has to pass an empty optional.
// False means the value is there but is not text.
bool read_optional_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

}  // namespace

// Takes a record in two forms, an object with named members or an array of exactly seven values in
// the order of keys. Both fill the same list of pointers, so the checks after that work by
// position: 0 to 3 and 6 must be text, 4 and 5 may be null.
std::optional<FileTransfer> read_file_transfer(const json& value) {
    static const char* const keys[] = {"id", "recipient_email", "original_filename", "expires_at_iso",
                                       "downloaded_at_iso", "file_deleted_at_iso", "status"};
    const json* fields[7] = {};
    // Stands in for a member the object lacks, and is static because fields keeps its address. A
    // missing date is then read as null and accepted, while a missing id fails the text check.
    static const json null_value;
    if (value.is_object()) {
        for (int i = 0; i < 7; ++i) {
            const json* m = json_member(value, keys[i]);
            fields[i] = m ? m : &null_value;
        }
    } else if (value.is_array() && value.size() == 7) {
        // The position alone decides the meaning here: element 4 is downloaded_at_iso. Reordering
        // keys would change how arrays are read.
        for (int i = 0; i < 7; ++i) fields[i] = &value[static_cast<std::size_t>(i)];
    } else {
        return std::nullopt;
    }
    FileTransfer t;
    std::string* required[] = {&t.id, &t.recipient_email, &t.original_filename, &t.expires_at_iso};
    for (int i = 0; i < 4; ++i) {
        if (!fields[i]->is_string()) return std::nullopt;
        *required[i] = fields[i]->get<std::string>();
    }
    if (!read_optional_text(*fields[4], t.downloaded_at_iso) || !read_optional_text(*fields[5], t.file_deleted_at_iso))
        return std::nullopt;
    if (!fields[6]->is_string()) return std::nullopt;
    t.status = fields[6]->get<std::string>();
    return t;
}

TransferClient::TransferClient(const ServiceConfig& config, std::optional<std::string> token)
    : config_(config), token_(std::move(token)), http_(config) {}

// The token is read once, when the client is made. With none stored a client still results, and
// its requests end in ApiNotAuthenticated before anything is sent.
TransferClient TransferClient::with_stored_token(const ServiceConfig& config, const SecureStorage& storage) {
    return TransferClient(config, storage.get_token());
}

// The code in the body outranks the HTTP status. A 404 with SERVERR_UPLOAD_EXPIRED gives
// ApiUploadExpired, and a 404 with a code not in the table gives ApiUnknownError. The status
// decides only when the body was not fully read, is not JSON or has no text under "error"; a bare
// 404 then gives ApiTransferNotFound.
BrenikError TransferClient::parse_error_response(const HttpReply& reply) {
    if (reply.body_read) {
        if (auto value = parse_reply_json(reply.body, DuplicateKeys::LastWins)) {
            const json* error = json_member(*value, "error");
            if (error && error->is_string()) {
                static const std::unordered_map<std::string, Kind> codes = {
                    {"AUTH_REQUIRED", Kind::ApiNotAuthenticated},
                    {"SERVERR_AUTH_REQUIRED", Kind::ApiNotAuthenticated},
                    {"AUTH_INVALID_CREDENTIALS", Kind::ApiInvalidCredentials},
                    {"AUTH_TOKEN_EXPIRED", Kind::ApiTokenExpired},
                    {"VALIDATION_MISSING_FIELDS", Kind::ApiValidationError},
                    {"SERVERR_VALIDATION_MISSING_FIELDS", Kind::ApiValidationError},
                    {"SERVERR_TRANSFER_NOT_FOUND", Kind::ApiTransferNotFound},
                    {"SERVERR_TRANSFER_NOT_AVAILABLE", Kind::ApiTransferNotAvailable},
                    {"SERVERR_UPLOAD_EXPIRED", Kind::ApiUploadExpired},
                    {"SERVERR_INVALID_CHUNK_INDEX", Kind::ApiInvalidChunkIndex},
                    {"SERVERR_INCOMPLETE_UPLOAD", Kind::ApiIncompleteUpload},
                    {"INVALID_ENCRYPTED_FILE", Kind::ApiInvalidEncryptedFile},
                    {"SERVERR_MAX_FILES_LIMIT_REACHED", Kind::ApiMaxFilesLimitReached},
                    {"SERVERR_STORAGE_QUOTA_EXCEEDED", Kind::ApiStorageQuotaExceeded},
                    {"NO_CREDITS_SMS", Kind::ApiNoSmsCredits},
                    {"INVALID_PHONE_NUMBER", Kind::ApiInvalidPhoneNumber},
                    {"OVH_API_ERROR", Kind::ApiSmsSendingFailed},
                    {"SERVERR_FILE_TOO_LARGE", Kind::FileSizeTooBig},
                };
                auto it = codes.find(error->get<std::string>());
                return it == codes.end() ? Kind::ApiUnknownError : it->second;
            }
        }
    }
    switch (reply.status) {
        case 400: return Kind::ApiValidationError;
        case 401: return Kind::ApiNotAuthenticated;
        case 403: return Kind::ApiNoSmsCredits;
        case 404: return Kind::ApiTransferNotFound;
        case 410: return Kind::ApiUploadExpired;
        case 413: return Kind::FileSizeTooBig;
        case 429: return Kind::ApiMaxFilesLimitReached;
        default: return Kind::ApiUnknownError;
    }
}

// Serves both the single upload and the finalize request. Without a boolean true under "success"
// the result is ApiUnknownError; the number 1 or the text "true" does not count. A reported
// success that lacks the id or the expiry is ApiInvalidResponse instead.
Result<UploadResult> TransferClient::parse_upload_response(const json& value) {
    const json* success = json_member(value, "success");
    if (!success || !success->is_boolean() || !success->get<bool>()) return Kind::ApiUnknownError;
    const json* id = json_member(value, "transfer_id");
    if (!id || !id->is_string()) return Kind::ApiInvalidResponse;
    const json* expires = json_member(value, "expires_at_iso");
    if (!expires || !expires->is_string()) return Kind::ApiInvalidResponse;
    return UploadResult{id->get<std::string>(), expires->get<std::string>(), storage_info_used(value)};
}

// Gives as one string the layout that upload_file_simple sends in three pieces. Both take it from
// upload_head and multipart_tail, so a change of format belongs there.
std::string TransferClient::create_multipart_body(std::string_view boundary, std::string_view file_bytes,
                                                  std::string_view file_name, std::string_view recipient_email,
                                                  std::string_view language) {
    std::string body = upload_head(boundary, file_name, recipient_email, language);
    body.append(file_bytes);
    body.append(multipart_tail(boundary));
    return body;
}

std::string TransferClient::create_chunk_multipart_body(std::string_view boundary, std::string_view upload_id,
                                                        std::uint64_t chunk_index, std::string_view chunk_bytes) {
    std::string body = chunk_head(boundary, upload_id, chunk_index);
    body.append(chunk_bytes);
    body.append(multipart_tail(boundary));
    return body;
}

std::string TransferClient::upload_file_name(const std::string& path) {
    auto name = path_file_name(path);
    // The name goes into JSON as well as into a multipart header, and JSON text has to be UTF-8,
    // so a name in another encoding is replaced by a fixed one.
    if (!name || !is_valid_utf8(*name)) return "file.cry";
    return *name;
}

// The body pieces are views, so the caller's strings must stay alive and unchanged until this
// returns.
Result<HttpReply> TransferClient::send(std::string method, const char* path, std::string content_type,
                                       std::vector<std::string_view> body) {
    if (!token_) return Kind::ApiNotAuthenticated;
    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + *token_}};
    if (!content_type.empty()) headers.emplace_back("Content-Type", std::move(content_type));
    HttpOutcome outcome = http_.send(
        service_request(std::move(method), config_.protected_api_base_url, path, std::move(headers), std::move(body)));
    if (!outcome.reply) return Kind::ApiNetworkError;
    // 299 still passes and 300 is an error; redirects were already followed by the HTTP client.
    if (outcome.reply->status < 200 || outcome.reply->status > 299) return parse_error_response(*outcome.reply);
    // A 2xx reply is handed on even if its body was cut short. reply_json refuses such a body,
    // while the chunk requests, which need no more than the status, accept it.
    return std::move(*outcome.reply);
}

namespace {

Result<json> reply_json(const HttpReply& reply) {
    if (!reply.body_read) return Kind::ApiInvalidResponse;
    auto value = parse_reply_json(reply.body, DuplicateKeys::LastWins);
    if (!value) return Kind::ApiInvalidResponse;
    return std::move(*value);
}

// Each request gets a new random boundary. The file's bytes are not searched for it; a version 4
// UUID is random enough that meeting it there is not a practical concern.
Result<std::string> new_boundary() {
    auto uuid = new_uuid_v4();
    if (!uuid) return Kind::ApiNetworkError;  // the request cannot be made without one
    return std::move(*uuid);
}

}  // namespace

Result<json> TransferClient::send_json(const char* path, const json& fields,
                                       std::initializer_list<SecretField> secrets) {
    // Kept in a local variable until send is done, because send gets a view of this text.
    Secret body = json_body(fields, secrets);
    BRENIK_TRY(HttpReply reply, send("POST", path, "application/json", {body.text()}));
    return reply_json(reply);
}

Result<UploadResult> TransferClient::upload_file(const std::string& path, const std::string& recipient_email,
                                                 const std::string& language, const UploadProgress& progress) {
    // Tested before the path is looked at, so a caller without a token gets this error even when
    // the file is missing too.
    if (!token_) return Kind::ApiNotAuthenticated;
    // A path with a NUL names no file (the system would stop reading it at the NUL).
    if (path.find('\0') != std::string::npos) return Kind::ReadingFileContent;
    // Only a regular file is sent: a pipe or a device could block or never end. The opens
    // below check again, as the path may name something else by then.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Kind::ReadingFileContent;
    auto size = static_cast<std::uint64_t>(info.st_size);
    // A file of exactly the threshold still goes in one request; one byte more makes it chunked.
    // Progress is reported for chunked uploads only.
    if (size > kChunkedUploadThreshold) return upload_file_chunked(path, recipient_email, language, size, progress);
    return upload_file_simple(path, recipient_email, language, size);
}

Result<UploadResult> TransferClient::upload_file_simple(const std::string& path, const std::string& recipient_email,
                                                        const std::string& language, std::uint64_t) {
    auto file = InputFile::open_regular(path);
    if (!file) return Kind::ReadingFileContent;
    // Whatever the file holds now is sent, up to the single-request bound: a file that grew
    // past it while being sent is refused rather than held whole in memory.
    std::string bytes(kChunkedUploadThreshold + 1, '\0');
    // The buffer holds one byte more than the bound, so filling it proves the file is too long. A
    // count equal to the bound is sent, and the bound plus one is refused.
    auto n = file->read_full(bytes.data(), bytes.size());
    if (!n || *n > kChunkedUploadThreshold) return Kind::ReadingFileContent;
    bytes.resize(*n);

    BRENIK_TRY(std::string boundary, new_boundary());
    std::string head = upload_head(boundary, upload_file_name(path), recipient_email, language);
    std::string tail = multipart_tail(boundary);
    // Head, file and tail go as three views, which spares a second copy of the file in memory.
    BRENIK_TRY(HttpReply reply, send("POST", "/file_transfer_upload.php", "multipart/form-data; boundary=" + boundary,
                                     {head, bytes, tail}));
    BRENIK_TRY(json value, reply_json(reply));
    return parse_upload_response(value);
}

Result<UploadResult> TransferClient::upload_file_chunked(const std::string& path, const std::string& recipient_email,
                                                         const std::string& language, std::uint64_t size,
                                                         const UploadProgress& progress) {
    // Start: the service names the upload, the chunk size and the number of chunks.
    BRENIK_TRY(json start, send_json("/chunked_upload_start.php", json{{"filename", upload_file_name(path)},
                                                                        {"filesize", size},
                                                                        {"recipient_email", recipient_email}}));
    // The id ties the later requests together: it is repeated with each chunk and in the finalize
    // request. Any failure from here on returns at once, and finalize is not sent.
    const json* id = json_member(start, "upload_id");
    if (!id || !id->is_string()) return Kind::ApiInvalidResponse;
    const std::string upload_id = id->get<std::string>();
    std::uint64_t chunk_size = kDefaultUploadChunkSize;
    // The chunk size may be missing, negative or no integer, and the default then applies. The
    // chunk count below has no default, as the loop could not know where to stop.
    if (const json* c = json_member(start, "chunk_size")) chunk_size = json_uint64(*c).value_or(kDefaultUploadChunkSize);
    const json* total_value = json_member(start, "total_chunks");
    std::optional<std::uint64_t> total = total_value ? json_uint64(*total_value) : std::nullopt;
    if (!total) return Kind::ApiInvalidResponse;
    // No plan sends a file larger than this: a bigger buffer is never allocated.
    if (chunk_size > kLargestUploadChunkSize) return Kind::ApiInvalidResponse;

    auto file = InputFile::open_regular(path);
    if (!file) return Kind::ReadingFileContent;
    const std::optional<FileStamp> opened = file_stamp(file->fd());
    // The start request announced the size found by upload_file. The path may have come to name
    // another file since, so the opened one must still have that size. Its stamp is then the
    // reference for every chunk.
    if (!opened || static_cast<std::uint64_t>(opened->size) != size) return Kind::ReadingFileContent;
    std::string buffer(chunk_size, '\0');
    for (std::uint64_t i = 0; i < *total; ++i) {
        std::uint64_t offset = 0;
        // The count comes from the service and may be as large as 64 bits allow. A wrapped product
        // would read from the wrong place. With chunks of 5000000 bytes, index 2 starts at
        // 10000000.
        if (__builtin_mul_overflow(i, chunk_size, &offset)) return Kind::ReadingFileContent;
        // The last chunk is usually short: 12000000 bytes in chunks of 5000000 give reads of
        // 5000000, 5000000 and 2000000, and n is what gets sent.
        auto n = file->read_full_at(buffer.data(), buffer.size(), offset);
        if (!n) return Kind::ReadingFileContent;
        // Reading nothing before the last chunk means the file ends earlier than the service's
        // count requires. An empty last chunk is let through.
        if (*n == 0 && i + 1 < *total) return Kind::ReadingFileContent;
        // Compared after the read and before the send, so a change seen by now keeps these bytes
        // from going out. If the stamp cannot be read, the empty optional differs from opened and
        // stops the upload as well.
        if (file_stamp(file->fd()) != opened) return Kind::ReadingFileContent;  // written to meanwhile

        BRENIK_TRY(std::string boundary, new_boundary());
        std::string head = chunk_head(boundary, upload_id, i);
        std::string tail = multipart_tail(boundary);
        // Chunks go one at a time, and the buffer is filled again only after this request has
        // succeeded.
        BRENIK_CHECK(send("POST", "/chunked_upload_chunk.php", "multipart/form-data; boundary=" + boundary,
                          {head, std::string_view(buffer.data(), *n), tail}));
        // With 4 chunks the values are 0.25, 0.5, 0.75 and 1. The last comes before finalize, so
        // the upload can still fail after reporting 1.
        if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(*total));
    }

    // The language was not part of the start request and reaches the service only here.
    BRENIK_TRY(json finalized, send_json("/chunked_upload_finalize.php", json{{"language", language},
                                                                              {"recipient_email", recipient_email},
                                                                              {"upload_id", upload_id}}));
    return parse_upload_response(finalized);
}

Result<TransferHistory> TransferClient::get_history() {
    BRENIK_TRY(HttpReply reply, send("GET", "/file_transfer_history.php", "", {}));
    BRENIK_TRY(json value, reply_json(reply));
    const json* list = json_member(value, "transfers");
    if (!list || !list->is_array()) return Kind::ApiInvalidResponse;
    TransferHistory history;
    for (const json& element : *list) {
        auto transfer = read_file_transfer(element);
        // One unreadable record fails the whole list, so the caller does not get a history with
        // silent gaps.
        if (!transfer) return Kind::ApiInvalidResponse;
        history.transfers.push_back(std::move(*transfer));
    }
    // The figure sits at the top level here, not inside storage_info as in the upload and delete
    // replies. Without it the history is still returned.
    if (const json* used = json_member(value, "storage_used")) history.storage_used = json_int64(*used);
    return history;
}

Result<std::optional<std::int64_t>> TransferClient::delete_transfer(const std::string& transfer_id) {
    BRENIK_TRY(json value, send_json("/file_transfer_delete.php", json{{"transfer_id", transfer_id}}));
    // An empty optional means that the reply gave no storage figure, not that the deletion failed;
    // failures have already returned as an error.
    return storage_info_used(value);
}

Result<std::optional<std::int32_t>> TransferClient::send_sms(const std::string& phone_number,
                                                             const Secret& password,
                                                             const std::string& language) {
    // The password travels in the secrets list and not in the json value, which would keep it as
    // an ordinary string.
    BRENIK_TRY(json value, send_json("/send_sms.php", json{{"phoneNumber", phone_number}, {"language", language}},
                                     {{"password", password}}));
    const json* success = json_member(value, "success");
    // This covers a 2xx reply that does not confirm the sending. A refusal with another status was
    // already mapped by send, for example NO_CREDITS_SMS to ApiNoSmsCredits.
    if (!success || !success->is_boolean() || !success->get<bool>()) return Kind::ApiSmsSendingFailed;
    std::optional<std::int32_t> credits;
    if (const json* left = json_member(value, "credits_remaining")) {
        auto n = json_int64(*left);
        // A count outside the 32-bit range is no count (never a wrapped one).
        if (n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max())
            credits = static_cast<std::int32_t>(*n);
    }
    // None means the message was accepted but the reply held no usable count, which differs from a
    // count of 0.
    return credits;
}

}  // namespace brenik::api
