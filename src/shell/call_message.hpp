// Reads the JSON text of one call the page posted. A call that cannot be read is
// refused with its cause, before anything else is judged about it.
#pragma once

#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_wipe.hpp"
#include "utils/secret.hpp"

namespace vantorel_vault_lib::shell {

struct CallMessage {
    nlohmann::json message;            // the parsed call when `refusal` is empty
    std::optional<std::string> refusal;  // why the call cannot be read
};

// The refusal of a call nested deeper than the one limit for all JSON the program reads.
std::string too_deep_refusal();

CallMessage read_call_message(std::string_view json_text);

// One call as WebKit hands it over, read: its command and arguments, or why it is refused.
struct PageCall {
    std::string cmd;
    brenik::WipedJson<nlohmann::json> args;  // wiped when done with, whoever answers the call
    std::optional<std::string> refusal;
};

// Reads the message value of a call, which must be signed with the main frame's key. A call
// may carry passwords: every text the reading made (the JSON text, the parsed message but the
// arguments handed on) is wiped before it is freed.
PageCall read_page_call(JSCValue* value, const std::string& main_frame_key);

// The JSON text of a reply after `prefix`, wiped whenever freed: a reply may carry a remembered
// password.
brenik::SecretText reply_text(const nlohmann::ordered_json& value, std::string_view prefix = {});

}  // namespace vantorel_vault_lib::shell
