// Reading the JSON bodies of the service's replies. A reply is outside input: its nesting
// is bounded (deep values make dumping and destroying recurse) and, for the records the
// client reads field by field, a key given twice makes the body unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_depth.hpp"

namespace brenik::api {

inline constexpr std::size_t kReplyJsonMaxDepth = kJsonMaxDepth;

enum class DuplicateKeys { Refuse, LastWins };

// One JSON value and nothing but white space after it; none when the text is not JSON,
// nests deeper than the bound or (Refuse) repeats a key within one object.
std::optional<nlohmann::json> parse_reply_json(std::string_view text, DuplicateKeys duplicates);

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

// A member of an object, or null when `value` is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, const char* key);

}  // namespace brenik::api
