#include "api/json_reply.hpp"

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace brenik::api {

using nlohmann::json;

std::optional<json> parse_reply_json(std::string_view text, DuplicateKeys duplicates) {
    std::vector<std::set<std::string>> open_objects;
    bool refused = false;
    auto on_event = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (static_cast<std::size_t>(depth) >= kReplyJsonMaxDepth) refused = true;
                if (event == json::parse_event_t::object_start) open_objects.emplace_back();
                break;
            case json::parse_event_t::key:
                if (duplicates == DuplicateKeys::Refuse && !open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    refused = true;
                }
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            default:
                break;
        }
        // Once refused, nothing more is kept, so a deep value is never built.
        return !refused;
    };
    json value = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (refused || value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> json_int64(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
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
