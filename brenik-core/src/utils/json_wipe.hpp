// Wiping the texts of a parsed JSON value that may hold a secret (a call's arguments, a reply
// with a remembered password) before the value is freed: the JSON library frees its strings
// as they are.
#pragma once

#include <string>

#include "utils/secret.hpp"

namespace brenik {

// Wipes every string value of `value`, at any depth, in place (object keys are names, not
// secrets). Works on any nlohmann value type.
template <class Json>
void wipe_json_texts(Json& value) {
    if (value.is_string()) {
        wipe_text(value.template get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& member : value) wipe_json_texts(member);
    }
}

}  // namespace brenik
