// Wiping the texts of a parsed JSON value that may hold a secret (a call's arguments, a reply
// with a remembered password) before the value is freed: the JSON library frees its strings
// as they are.
#pragma once

#include <string>
#include <utility>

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

// A JSON value that may hold secrets (a call's arguments), owned so that its texts are wiped
// whenever it is freed or replaced: whichever way the value goes (taken, refused, unknown,
// handed to a service), its owner's end wipes it. Moving hands the texts on without a copy.
// Taking a value is explicit: an lvalue given by mistake would be copied, and the caller's own
// copy of the texts left unwiped.
template <class Json>
class WipedJson {
public:
    WipedJson() = default;
    explicit WipedJson(Json value) : value_(std::move(value)) {}
    WipedJson(WipedJson&& other) noexcept : value_(std::move(other.value_)) {}
    WipedJson& operator=(WipedJson&& other) noexcept {
        if (this != &other) {
            wipe_json_texts(value_);
            value_ = std::move(other.value_);
        }
        return *this;
    }
    WipedJson(const WipedJson&) = delete;
    WipedJson& operator=(const WipedJson&) = delete;
    ~WipedJson() { wipe_json_texts(value_); }

    Json& operator*() { return value_; }
    const Json& operator*() const { return value_; }
    Json* operator->() { return &value_; }
    const Json* operator->() const { return &value_; }

private:
    Json value_;
};

}  // namespace brenik
