#include "shell/call_message.hpp"

#include <algorithm>
#include <cstring>

#include "utils/json_depth.hpp"
#include "utils/json_wipe.hpp"
#include "utils/utf8.hpp"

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

// Reads the JSON text of a call into a value built in place. The JSON library's own parser
// keeps each string it reads in buffers of its own that it frees unwiped; this reader copies a
// string once, into the value's own text, sized beforehand so that it never moves. Numbers,
// which hold no secret, are read by the library. The depth is bounded before reading.
class CallReader {
public:
    explicit CallReader(std::string_view text) : text_(text) {}

    bool read(nlohmann::json& out) {
        skip_space();
        if (!value(out)) return false;
        skip_space();
        return pos_ == text_.size();
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    bool value(nlohmann::json& out) {
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
            case '{': return object(out);
            case '[': return array(out);
            case '"':
                out = std::string();
                return string(out.get_ref<std::string&>());
            case 't': return word("true") ? (out = true, true) : false;
            case 'f': return word("false") ? (out = false, true) : false;
            case 'n': return word("null") ? (out = nullptr, true) : false;
            default: return number(out);
        }
    }

    bool object(nlohmann::json& out) {
        ++pos_;
        out = nlohmann::json::object();
        skip_space();
        if (take('}')) return true;
        while (true) {
            std::string key;
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '"' || !string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            nlohmann::json& slot = out[std::move(key)];
            brenik::wipe_json_texts(slot);  // a key named twice: the last value counts
            slot = nullptr;
            if (!value(slot)) return false;
            skip_space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(nlohmann::json& out) {
        ++pos_;
        out = nlohmann::json::array();
        skip_space();
        if (take(']')) return true;
        while (true) {
            skip_space();
            out.push_back(nullptr);
            if (!value(out.back())) return false;
            skip_space();
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ > start;
    }

    bool number(nlohmann::json& out) {
        const std::size_t start = pos_;
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        out = nlohmann::json::parse(text_.substr(start, pos_ - start), nullptr, /*allow_exceptions=*/false);
        return !out.is_discarded();
    }

    // The text of a string starting at its opening quote, decoded into `out`.
    bool string(std::string& out) {
        ++pos_;
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        out.reserve(std::min(end, text_.size()) - pos_);  // decoded, a text is never longer
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return brenik::is_valid_utf8(out);
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': break;
                default: return false;
            }
            if (e != 'u') {
                out.push_back(plain);
                continue;
            }
            const auto unit = escaped_unit_at(text_, pos_ - 2);
            if (!unit || is_low_surrogate(*unit)) return false;
            pos_ += 4;
            char32_t code_point = *unit;
            if (is_high_surrogate(*unit)) {
                const auto low = escaped_unit_at(text_, pos_);
                if (!low || !is_low_surrogate(*low)) return false;
                pos_ += 6;
                code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            }
            brenik::append_utf8(code_point, out);
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string too_deep_refusal() {
    return "a call may nest at most " + std::to_string(brenik::kJsonMaxDepth) + " levels deep";
}

CallMessage read_call_message(std::string_view json_text) {
    if (!brenik::json_depth_within(json_text)) return {{}, too_deep_refusal()};
    nlohmann::json message;
    if (CallReader(json_text).read(message)) return {std::move(message), std::nullopt};
    brenik::wipe_json_texts(message);  // what was read before the fault
    if (has_lone_surrogate_escape(json_text)) {
        return {{}, "a call's text may not hold a lone UTF-16 surrogate (half of a pair, no character)"};
    }
    return {{}, "a call must be one JSON value"};
}

PageCall read_page_call(JSCValue* value, const std::string& main_frame_key) {
    gchar* text = jsc_value_to_json(value, 0);
    if (!text) return {{}, {}, "a call must be plain data that JSON can hold"};
    CallMessage read = read_call_message(text);  // one nesting limit for all JSON read
    brenik::wipe_memory(text, std::strlen(text));
    g_free(text);
    if (read.refusal) return {{}, {}, std::move(read.refusal)};

    nlohmann::json& message = read.message;
    PageCall call;
    if (!message.is_object() || !message.contains("frame") || message["frame"] != main_frame_key) {
        call.refusal = "calls are accepted only from the page's main frame";
    } else if (!message.contains("cmd") || !message["cmd"].is_string()) {
        call.refusal = "a call is an object {cmd, args} with a string cmd";
    } else {
        call.cmd = message["cmd"].get<std::string>();
        // Moved, not copied: the binders wipe the passwords they take from these.
        call.args = brenik::WipedJson<nlohmann::json>(
            message.contains("args") ? std::move(message["args"]) : nlohmann::json::object());
    }
    brenik::wipe_json_texts(message);  // a refused call may hold passwords too
    return call;
}

brenik::SecretText reply_text(const nlohmann::ordered_json& value, std::string_view prefix) {
    // Written straight into the wiping text: a text that grew by copies would leave pieces behind.
    brenik::SecretText text(prefix);
    nlohmann::detail::serializer<nlohmann::ordered_json> writer(
        nlohmann::detail::output_adapter<char, brenik::SecretText>(text), ' ',
        nlohmann::json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return text;
}

}  // namespace vantorel_vault_lib::shell
