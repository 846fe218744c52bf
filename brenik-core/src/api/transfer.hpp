// The client of the transfer calls: uploads (one multipart request, or start / chunks /
// finalize above 5 MiB), the transfer list, deletion and the password by SMS. Every
// operation needs the stored token and fails with ApiNotAuthenticated before anything
// else (no request, no file access) without one. Error replies go through the transfer
// mapping: the string "error" member first, else the status.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/http_client.hpp"
#include "api/service_config.hpp"
#include "api/storage.hpp"
#include "utils/result.hpp"

namespace brenik::api {

// Files above this size go through the chunked protocol.
inline constexpr std::uint64_t kChunkedUploadThreshold = 5242880;
// The chunk size when the service names none.
inline constexpr std::uint64_t kDefaultUploadChunkSize = 5242880;

// The plan limits as the page sees them (the service enforces them, not the client).
struct TransferLimits {
    static constexpr std::uint32_t kMaxFilesFree = 3;
    static constexpr std::uint32_t kMaxFilesGiga = 50;
    static constexpr std::uint64_t kMaxSizeFree = 5242880;      // 5 MiB
    static constexpr std::uint64_t kMaxSizeGiga = 104857600;    // 100 MiB
    static constexpr std::uint32_t kExpiryHoursFree = 48;
    static constexpr std::uint32_t kExpiryHoursGiga = 168;
    static constexpr std::uint64_t kStorageSizeGiga = 1073741824;  // 1 GiB
};

// No file of any plan is larger than this, so a larger chunk size from the service is refused
// before anything is allocated.
inline constexpr std::uint64_t kLargestUploadChunkSize = TransferLimits::kMaxSizeGiga;

struct UploadResult {
    std::string transfer_id;
    std::string expires_at;  // as the service wrote it
    std::optional<std::int64_t> storage_used;
};

// One sent transfer as the service lists it.
struct FileTransfer {
    std::string id;
    std::string recipient_email;
    std::string original_filename;
    std::string expires_at_iso;
    std::optional<std::string> downloaded_at_iso;
    std::optional<std::string> file_deleted_at_iso;
    std::string status;
};
// An object with the seven keys, or an array of exactly seven values in that order.
std::optional<FileTransfer> read_file_transfer(const nlohmann::json& value);

struct TransferHistory {
    std::vector<FileTransfer> transfers;
    std::optional<std::int64_t> storage_used;
};

using UploadProgress = std::function<void(double)>;

class TransferClient {
public:
    TransferClient(const ServiceConfig& config, std::optional<std::string> token);
    // The token as the secret store holds it now (none when missing or unusable).
    static TransferClient with_stored_token(const ServiceConfig& config, const SecureStorage& storage);

    Result<UploadResult> upload_file(const std::string& path, const std::string& recipient_email,
                                     const std::string& language, const UploadProgress& progress = {});
    Result<TransferHistory> get_history();
    // The storage in use after the deletion, when the reply gives it.
    Result<std::optional<std::int64_t>> delete_transfer(const std::string& transfer_id);
    // The SMS credit left, when the reply gives it within the signed 32-bit range.
    Result<std::optional<std::int32_t>> send_sms(const std::string& phone_number, const Secret& password,
                                                 const std::string& language);

    // The transfer mapping of a reply whose status is outside 200-299.
    static BrenikError parse_error_response(const HttpReply& reply);
    static Result<UploadResult> parse_upload_response(const nlohmann::json& value);

    // The multipart bodies, byte for byte. A '"', CR or LF in the file name is percent-encoded.
    static std::string create_multipart_body(std::string_view boundary, std::string_view file_bytes,
                                             std::string_view file_name, std::string_view recipient_email,
                                             std::string_view language);
    static std::string create_chunk_multipart_body(std::string_view boundary, std::string_view upload_id,
                                                   std::uint64_t chunk_index, std::string_view chunk_bytes);

    // The name sent for `path`: its last component when there is one in UTF-8, else "file.cry".
    static std::string upload_file_name(const std::string& path);

private:
    Result<UploadResult> upload_file_simple(const std::string& path, const std::string& recipient_email,
                                            const std::string& language, std::uint64_t size);
    Result<UploadResult> upload_file_chunked(const std::string& path, const std::string& recipient_email,
                                             const std::string& language, std::uint64_t size,
                                             const UploadProgress& progress);
    // Sends one request; a reply outside 200-299 becomes its mapped error.
    Result<HttpReply> send(std::string method, const char* path, std::string content_type,
                           std::vector<std::string_view> body);
    Result<nlohmann::json> send_json(const char* path, const nlohmann::json& fields,
                                     std::initializer_list<SecretField> secrets = {});

    ServiceConfig config_;
    std::optional<std::string> token_;
    HttpClient http_;
};

}  // namespace brenik::api
