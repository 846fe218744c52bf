// A page call as the shell hands it on: the command's name, its JSON
// arguments and the channel its one answer goes back through.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json_wipe.hpp"

namespace vantorel_vault_lib {

// Where a call's single answer goes. Exactly one of the two is called, once,
// possibly from a worker thread (the implementation hops to where it must).
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void resolve(const nlohmann::ordered_json& value) = 0;
    virtual void reject(const std::string& text) = 0;
};

struct CommandCall {
    std::string name;
    // The call's JSON object (anything else counts as no arguments). It may hold passwords:
    // wiped when the call is done with it, answered, refused or unknown alike.
    brenik::WipedJson<nlohmann::json> args;
    std::shared_ptr<ReplyChannel> reply;
};

}  // namespace vantorel_vault_lib
