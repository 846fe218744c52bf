// StorageType: where an identity lives (a PIV card slot, only the local store,
// or not determined), and its two JSON writers and one reader.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace brenik::certificates {

struct StorageType {
    enum class Kind { Token, Keychain, Unknown };

    Kind kind = Kind::Unknown;
    std::string slot;  // only meaningful for Token

    static StorageType token(std::string slot) { return {Kind::Token, std::move(slot)}; }
    static StorageType keychain() { return {Kind::Keychain, {}}; }
    static StorageType unknown() { return {Kind::Unknown, {}}; }

    bool operator==(const StorageType& other) const {
        return kind == other.kind && (kind != Kind::Token || slot == other.slot);
    }
};

// Reply form: "type" first, then "slot" for a token.
nlohmann::ordered_json storage_type_to_json(const StorageType& storage);
// Stored-value form (sorted keys: "slot" before "type"), for the settings file.
nlohmann::json storage_type_to_value(const StorageType& storage);

// Reads an object tagged by "type" ("token" needs a string "slot"), or an array
// [tag, slot?]. On failure `why` (when given) receives the reader's message.
Result<StorageType> storage_type_from_json(const nlohmann::json& value, std::string* why = nullptr);

}  // namespace brenik::certificates
