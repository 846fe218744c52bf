// libFuzzer target: any bytes as the JSON text of the page's call message, read by the bridge's
// own reader (the one that leaves no unwiped copy of a string behind) and checked against the
// JSON library's reading of the same text: what the library reads, the reader reads to the same
// value, unless it nests deeper than the limit; what the library refuses, the reader refuses.
// A call read is then shaped as the bridge shapes it ({cmd, args}) and its arguments are read by
// the dispatcher's binders of the named command. The bodies never run. As in the bridge, a
// reader's exception only rejects the call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "shell/call_message.hpp"
#include "utils/json_depth.hpp"

namespace {

using Json = nlohmann::json;

// Levels of nesting of a read value, the value itself counted; walked without recursion, as the
// library reads any depth.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const auto& member : *item) pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

[[noreturn]] void differs(const char* what) {
    std::fprintf(stderr, "the call reader and the JSON library differ: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bridge reads the script engine's JSON text as a C string: up to its first NUL (the
    // library too stops reading there).
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    const vantorel_vault_lib::shell::CallMessage read = vantorel_vault_lib::shell::read_call_message(text);
    const Json expected = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // The library skips a byte-order mark before the value; the script engine never writes one.
    const bool byte_order_mark = text.starts_with("\xEF\xBB\xBF");
    if (expected.is_discarded()) {
        if (!read.refusal) differs("the reader took a text the library refuses");
    } else if (read.refusal) {
        const bool too_deep = *read.refusal == vantorel_vault_lib::shell::too_deep_refusal();
        if (!byte_order_mark && !(too_deep && depth_of(expected) > brenik::kJsonMaxDepth))
            differs("the reader refused a text the library reads");
    } else if (read.message != expected) {
        differs("the two read the text to different values");
    }
    if (read.refusal) return 0;

    const Json& message = read.message;
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
    const std::string name = message["cmd"].get<std::string>();
    const Json args = message.contains("args") ? message["args"] : Json::object();
    try {
        (void)vantorel_vault_lib::check_command_arguments(name, args);
    } catch (const std::exception&) {
    }
    return 0;
}
