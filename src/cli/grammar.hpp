// The command-line grammar: three subcommands, their options, help and version texts.
// Parsing never prints or exits by itself, so it can be checked without a process.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel_vault::cli {

inline constexpr const char* kCommandName = "vantorel-vault";
#ifdef BRENIK_VERSION
inline constexpr const char* kVersion = BRENIK_VERSION;
#else
inline constexpr const char* kVersion = "4.0.0";
#endif

struct Encrypt {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> password;
    std::string algo = "aes-gcm";
    std::string kdf = "argon2id";
    bool force = false;
    bool verbose = false;
};

struct Decrypt {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> password;
    bool force = false;
    bool verbose = false;
};

struct Info {
    std::string input;
    bool verbose = false;
};

using Commands = std::variant<Encrypt, Decrypt, Info>;

// What the parser decided when it did not produce a subcommand: text for standard
// output (help, version; status 0) or for standard error (refusal; status 2).
struct ParserExit {
    int status;
    std::string out;
    std::string err;
};

using ParseOutcome = std::variant<Commands, ParserExit>;

// `args` are the process arguments after the program name, as raw bytes.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace vantorel_vault::cli
