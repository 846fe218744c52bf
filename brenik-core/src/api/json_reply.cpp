/*
 * Parses reply text and picks integers and object members out of it, answering wrong text or a
 * wrong type with an empty optional or a null pointer that callers test.
 */
#include "api/json_reply.hpp"

#include <limits>

#include "utils/json_depth.hpp"

namespace brenik::api {

using nlohmann::json;

std::optional<json> parse_reply_json(std::string_view text, DuplicateKeys duplicates) {
    json value = duplicates == DuplicateKeys::Refuse ? parse_json_unique_keys(text) : parse_json_bounded(text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> json_int64(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more would come out of the cast as a negative number, so
        // it yields none.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

const json* json_member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace brenik::api
