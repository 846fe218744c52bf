// One nesting limit for every JSON text the program reads (document headers, the settings
// file, the page's command arguments, service replies). The JSON library's parser keeps
// its own stack, but dumping, comparing and destroying a value recurse once per level, so
// a hostile file or call of a few thousand levels would overflow the thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenik {

// Far beyond any record this program or its peers write (they nest a handful of levels).
inline constexpr std::size_t kJsonMaxDepth = 256;

// True when no array or object in `text` opens more than `max_depth` levels deep. Works on
// the bytes alone, without parsing: braces and brackets inside strings do not count. Text
// that is not JSON may pass; the parser then refuses it.
bool json_depth_within(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Parses `text` as one JSON value (any nlohmann value type); text that is not JSON, or that
// nests deeper than the limit, gives a discarded value (`is_discarded()`), never an exception.
template <typename Json = nlohmann::json>
Json parse_json_bounded(std::string_view text) {
    if (!json_depth_within(text)) return Json(nlohmann::json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The same, and an object that names one key twice (at any level) is refused as well:
// strict records must not leave it to the parser which of two values counts.
nlohmann::json parse_json_unique_keys(std::string_view text);

}  // namespace brenik
