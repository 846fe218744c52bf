#include "shell/call_message.hpp"

#include "utils/json_depth.hpp"

namespace vantorel_vault_lib::shell {
namespace {

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 unit of a "\uXXXX" escape starting at `pos`, if there is one.
std::optional<unsigned> escaped_unit_at(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

// A script's strings are UTF-16 and may hold half of a surrogate pair, which JSON text
// then writes as an escape that names no character.
bool has_lone_surrogate_escape(std::string_view text) {
    bool in_string = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const auto unit = escaped_unit_at(text, pos);
            if (!unit) {
                ++pos;  // a one-character escape
                continue;
            }
            if (is_low_surrogate(*unit)) return true;
            if (is_high_surrogate(*unit)) {
                const auto next = escaped_unit_at(text, pos + 6);
                if (!next || !is_low_surrogate(*next)) return true;
                pos += 6;
            }
            pos += 5;
        }
    }
    return false;
}

}  // namespace

std::string too_deep_refusal() {
    return "a call may nest at most " + std::to_string(brenik::kJsonMaxDepth) + " levels deep";
}

CallMessage read_call_message(std::string_view json_text) {
    if (!brenik::json_depth_within(json_text)) return {{}, too_deep_refusal()};
    nlohmann::json message = brenik::parse_json_bounded(json_text);
    if (!message.is_discarded()) return {std::move(message), std::nullopt};
    if (has_lone_surrogate_escape(json_text)) {
        return {{}, "a call's text may not hold a lone UTF-16 surrogate (half of a pair, no character)"};
    }
    return {{}, "a call must be one JSON value"};
}

}  // namespace vantorel_vault_lib::shell
