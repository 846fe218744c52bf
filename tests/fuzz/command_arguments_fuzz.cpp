// libFuzzer target: any bytes as the page's call message, shaped as the bridge shapes it
// ({cmd, args}), with the arguments read by the dispatcher's binders of the named command.
// The bodies never run. As in the bridge, a reader's exception only rejects the call.
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::json;
    const Json message = Json::parse(data, data + size, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
    const std::string name = message["cmd"].get<std::string>();
    const Json args = message.contains("args") ? message["args"] : Json::object();
    try {
        (void)vantorel_vault_lib::check_command_arguments(name, args);
    } catch (const std::exception&) {
    }
    return 0;
}
