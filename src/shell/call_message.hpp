// Reads the JSON text of one call the page posted. A call that cannot be read is
// refused with its cause, before anything else is judged about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorel_vault_lib::shell {

struct CallMessage {
    nlohmann::json message;            // the parsed call when `refusal` is empty
    std::optional<std::string> refusal;  // why the call cannot be read
};

// The refusal of a call nested deeper than the one limit for all JSON the program reads.
std::string too_deep_refusal();

CallMessage read_call_message(std::string_view json_text);

}  // namespace vantorel_vault_lib::shell
