// libFuzzer target: any bytes as a reply of the transfer service, read the way the transfer
// client reads it. The first byte chooses the reader:
//   0  an upload reply (single request or finalize)
//   1  a history reply: every element of "transfers", and the body itself as one element
//   2  the members the client picks out of the start, deletion and SMS replies
//   3  an error reply: the next two bytes are the status (big-endian), the fourth says whether
//      the body arrived whole; the rest is the body, through the transfer error mapping
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_reply.hpp"
#include "api/transfer.hpp"

namespace api = brenik::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == 3) {
        if (rest.size() < 3) return 0;
        api::HttpReply reply;
        reply.status = (static_cast<long>(static_cast<std::uint8_t>(rest[0])) << 8) |
                       static_cast<std::uint8_t>(rest[1]);
        reply.body_read = (rest[2] & 1) == 0;
        reply.body = std::string(rest.substr(3));
        (void)api::TransferClient::parse_error_response(reply);
        return 0;
    }
    auto value = api::parse_reply_json(rest, api::DuplicateKeys::LastWins);
    if (!value) return 0;
    if (mode == 0) {
        (void)api::TransferClient::parse_upload_response(*value);
    } else if (mode == 1) {
        if (const auto* list = api::json_member(*value, "transfers"); list && list->is_array()) {
            for (const auto& element : *list) (void)api::read_file_transfer(element);
        }
        (void)api::read_file_transfer(*value);
    } else {
        for (const char* key : {"upload_id", "chunk_size", "total_chunks", "credits_remaining", "storage_used"}) {
            if (const auto* member = api::json_member(*value, key)) (void)api::json_int64(*member);
        }
        if (const auto* info = api::json_member(*value, "storage_info")) {
            if (const auto* used = api::json_member(*info, "used")) (void)api::json_int64(*used);
        }
    }
    return 0;
}
