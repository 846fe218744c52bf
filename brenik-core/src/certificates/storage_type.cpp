/*
 * Converts a StorageType to JSON and back. Both writers share one object builder, while the reader
 * reduces its two accepted shapes, a tagged object or an array, to a tag and an optional slot that
 * from_tag checks. Each refusal passes through fail, which hands out a message and returns one
 * common kind of error.
 */
#include "certificates/storage_type.hpp"

namespace brenik::certificates {
namespace {

// The text leaves only through why; the returned error is built without it, so a caller that
// passes null cannot tell the refusals apart.
Result<StorageType> fail(std::string* why, std::string message) {
    if (why) *why = std::move(message);
    return BrenikError::json();
}

// The slot is looked at only for a token, so {"type":"keychain","slot":5} still reads as keychain.
// For a token, an absent slot and one that is not a string, JSON null included, give different
// messages.
Result<StorageType> from_tag(const nlohmann::json& tag, const nlohmann::json* slot,
                             std::string* why) {
    if (!tag.is_string()) return fail(why, "invalid type: expected variant identifier");
    const std::string& name = tag.get_ref<const std::string&>();
    if (name == "keychain") return StorageType::keychain();
    if (name == "unknown") return StorageType::unknown();
    if (name != "token") {
        return fail(why, "unknown variant `" + name + "`, expected one of `token`, `keychain`, `unknown`");
    }
    if (!slot) return fail(why, "missing field `slot`");
    if (!slot->is_string()) return fail(why, "invalid type: expected a string for `slot`");
    return StorageType::token(slot->get<std::string>());
}

}  // namespace

nlohmann::ordered_json storage_type_to_json(const StorageType& storage) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    switch (storage.kind) {
        case StorageType::Kind::Token:
            out["type"] = "token";
            out["slot"] = storage.slot;
            break;
        case StorageType::Kind::Keychain:
            out["type"] = "keychain";
            break;
        case StorageType::Kind::Unknown:
            out["type"] = "unknown";
            break;
    }
    return out;
}

nlohmann::json storage_type_to_value(const StorageType& storage) {
    return nlohmann::json(storage_type_to_json(storage));  // std::map keeps keys sorted
}

Result<StorageType> storage_type_from_json(const nlohmann::json& value, std::string* why) {
    if (value.is_object()) {
        auto tag = value.find("type");
        if (tag == value.end()) return fail(why, "missing field `type`");
        auto slot = value.find("slot");
        return from_tag(*tag, slot == value.end() ? nullptr : &*slot, why);
    }
    // ["token","9a"] reads as a token in slot 9a; elements after the second are ignored.
    if (value.is_array()) {
        if (value.empty()) return fail(why, "missing field `type`");
        return from_tag(value[0], value.size() > 1 ? &value[1] : nullptr, why);
    }
    return fail(why, "invalid type: expected internally tagged enum StorageType");
}

}  // namespace brenik::certificates
