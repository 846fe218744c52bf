/*
 * Guards JSON parsing with two checks: a byte scan that bounds the nesting, then a parser callback
 * that spots repeated keys. The scan runs first, so the parser never builds a value deeper than
 * the limit.
 */
#include "utils/json_depth.hpp"

#include <set>
#include <string>
#include <vector>

namespace brenik {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The byte after a backslash is skipped whatever it is, so an escaped quote does not
            // end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // The depth is unsigned, and a stray closer at zero would wrap it around.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

nlohmann::json parse_json_unique_keys(std::string_view text) {
    using nlohmann::json;
    if (!json_depth_within(text)) return json(json::value_t::discarded);
    // One key set per object still open, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} does
    // not.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto on_event = [&](int /*depth*/, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            default:
                break;
        }
        return !duplicate;  // once refused, nothing more is built
    };
    json value = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    // A top-level value dropped by the callback comes back as null, so the refusal is made
    // explicit here.
    if (duplicate) return json(json::value_t::discarded);
    return value;
}

}  // namespace brenik
