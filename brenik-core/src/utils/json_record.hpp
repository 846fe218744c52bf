// Reading a record that arrives either as a JSON object (keys matched exactly) or as an
// array of exactly one value per field in record order, the two forms the page may send.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brenik {

// The field values in record order; a null pointer marks a key the object lacks.
// On a wrong shape returns nothing and puts the reader's text into `why`.
template <std::size_t N>
std::optional<std::array<const nlohmann::json*, N>> record_field_values(
    const nlohmann::json& value, const std::array<const char*, N>& keys, const std::string& struct_name,
    std::string* why) {
    std::array<const nlohmann::json*, N> values{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = value.find(keys[i]);
            values[i] = it == value.end() ? nullptr : &*it;
        }
        return values;
    }
    std::string message;
    if (value.is_array() && value.size() == N) {
        for (std::size_t i = 0; i < N; ++i) values[i] = &value[i];
        return values;
    }
    if (value.is_array()) {
        message = "invalid length " + std::to_string(value.size()) + ", expected struct " + struct_name +
                  " with " + std::to_string(N) + " elements";
    } else {
        message = "invalid type: expected struct " + struct_name;
    }
    if (why) *why = std::move(message);
    return std::nullopt;
}

}  // namespace brenik
