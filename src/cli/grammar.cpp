/*
 * Parses the command line against one table of subcommands and arguments, from which the usage
 * lines and help texts are built as well. The top level deals with help, version and the
 * subcommand's name, then hands over the remaining arguments; these are gathered by id, checked
 * for required ones and turned into a typed command. Whatever ends the run early, help included,
 * comes back as a ParserExit with an exit code and its text, so nothing here writes output or
 * exits.
 */
#include "cli/grammar.hpp"

#include <algorithm>
#include <map>

#include "cli/text.hpp"
#include "utils/secret.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault::cli {
namespace {

constexpr const char* kAbout = "Vantorel Radir - Encrypt and decrypt .brenik files (.cry or .zip)";
constexpr const char* kLongAbout =
    "CLI tool to encrypt and decrypt files with Vantorel Radir.\n"
    "Supports modes: Password (PBKDF2/Argon2id).\n"
    "Algorithms: AES-GCM-256, ChaCha20-Poly1305.\n"
    "Formats: .cry (JSON) or .zip (containing .cry file).";

// The id is the key under which a parsed value is stored, and build looks it up by the same
// string, so renaming an id in the table means changing build too.
struct ArgSpec {
    const char* id;
    char short_name;          // 0: none
    const char* long_name;    // nullptr: positional
    const char* value_name;   // nullptr: flag
    // Shown in help only. The value that takes effect is the fallback in build, so the two have to
    // be changed together.
    const char* default_value;
    bool required;
    const char* help;
};

struct SubcommandSpec {
    const char* name;
    const char* about;
    std::vector<ArgSpec> args;
};

// The table is built on the first call and lives until the program ends, so the pointers
// find_subcommand gives into it stay valid.
const std::vector<SubcommandSpec>& subcommands() {
    static const std::vector<SubcommandSpec> table = {
        {"encrypt",
         "Encrypt a file with a password",
         {
             {"input", 'i', "input", "FILE", nullptr, true, "File to encrypt"},
             {"output", 'o', "output", "FILE", nullptr, false,
              "Output encrypted file (.cry). Defaults to vantorel_FILENAME.cry in same directory"},
             {"password", 'p', "password", "PASSWORD", nullptr, false,
              "Password (will be prompted securely if not provided)"},
             {"algo", 0, "algo", "ALGO", "aes-gcm", false, "Cipher algorithm"},
             {"kdf", 0, "kdf", "KDF", "argon2id", false, "Key derivation function"},
             {"force", 'f', "force", nullptr, nullptr, false, "Force overwrite if output file already exists"},
             {"verbose", 'v', "verbose", nullptr, nullptr, false, "Verbose mode (show details)"},
         }},
        {"decrypt",
         "Decrypt a .cry or .zip file",
         {
             {"input", 'i', "input", "FILE", nullptr, true, "Encrypted file to decrypt (.cry or .zip)"},
             {"output", 'o', "output", "FILE", nullptr, false,
              "Output decrypted file (uses original filename from .cry if not specified)"},
             {"password", 'p', "password", "PASSWORD", nullptr, false,
              "Password (will be prompted securely if not provided)"},
             {"force", 'f', "force", nullptr, nullptr, false, "Force overwrite if output file already exists"},
             {"verbose", 'v', "verbose", nullptr, nullptr, false, "Verbose mode (show details)"},
         }},
        {"info",
         "Display information about a .cry or .zip file (without decrypting)",
         {
             {"input", 0, nullptr, "FILE", nullptr, true, "Encrypted file to analyze (.cry or .zip)"},
             {"verbose", 'v', "verbose", nullptr, nullptr, false, "Verbose mode (show all details)"},
         }},
    };
    return table;
}

// Matches the exact spelling, case included, and gives null for an unknown name. "help" is not in
// the table, so the caller has to handle it before asking here.
const SubcommandSpec* find_subcommand(const std::string& name) {
    for (const auto& sub : subcommands()) {
        if (name == sub.name) return &sub;
    }
    return nullptr;
}

// "--input <FILE>", "-f", "<FILE>": how an argument is named in messages and usage.
std::string display_name(const ArgSpec& arg) {
    // A positional must have a value_name, because it is joined to the text without a null check.
    if (arg.long_name == nullptr) return std::string("<") + arg.value_name + ">";
    std::string name = std::string("--") + arg.long_name;
    if (arg.value_name != nullptr) name += std::string(" <") + arg.value_name + ">";
    return name;
}

// Null gives the general line. With a subcommand, the required arguments follow the options
// marker, as in "encrypt [OPTIONS] --input <FILE>".
std::string usage_line(const SubcommandSpec* sub) {
    std::string usage = std::string("Usage: ") + kCommandName;
    if (sub == nullptr) return usage + " <COMMAND>";
    usage += std::string(" ") + sub->name + " [OPTIONS]";
    for (const auto& arg : sub->args) {
        if (arg.required) usage.append(" ").append(display_name(arg));
    }
    return usage;
}

std::string two_columns(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    std::string text;
    for (const auto& row : rows) {
        // Pads to the widest left cell plus two spaces. With "  encrypt" (9) as the widest, "
        // info" (6) gets 9 - 6 + 2 = 5 spaces. Widths are counted in bytes, which equals columns
        // only for ASCII text.
        text += row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    }
    return text;
}

std::string top_help(bool long_form) {
    std::string text = std::string(long_form ? kLongAbout : kAbout) + "\n\n" + usage_line(nullptr) + "\n\n";
    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& sub : subcommands()) commands.emplace_back(std::string("  ") + sub.name, sub.about);
    // Added by hand because parse_command_line answers this word itself and the table has no row
    // for it.
    commands.emplace_back("  help", "Print this message or the help of the given subcommand(s)");
    text += "Commands:\n" + two_columns(commands) + "\nOptions:\n";
    text += two_columns({
        {"  -h, --help", long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"},
        {"  -V, --version", "Print version"},
    });
    return text;
}

// Arguments without a long name go to their own list, printed first and left out when empty.
std::string subcommand_help(const SubcommandSpec& sub) {
    std::string text = std::string(sub.about) + "\n\n" + usage_line(&sub) + "\n\n";
    std::vector<std::pair<std::string, std::string>> positionals;
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& arg : sub.args) {
        std::string help = arg.help;
        if (arg.default_value != nullptr) help += std::string(" [default: ") + arg.default_value + "]";
        if (arg.long_name == nullptr) {
            positionals.emplace_back("  " + display_name(arg), help);
            continue;
        }
        // Six spaces are as wide as "  -i, ", so long names line up whether or not an option has a
        // short letter.
        std::string left = arg.short_name != 0 ? std::string("  -") + arg.short_name + ", " : std::string(6, ' ');
        options.emplace_back(left + display_name(arg), help);
    }
    // Not a table row either: the parser answers -h and --help before it looks an option up.
    options.emplace_back("  -h, --help", "Print help");
    // One column width for both lists keeps the help texts aligned.
    std::size_t width = 0;
    for (const auto* list : {&positionals, &options}) {
        for (const auto& row : *list) width = std::max(width, row.first.size());
    }
    const auto render = [width](const std::vector<std::pair<std::string, std::string>>& rows) {
        std::string out;
        for (const auto& row : rows) {
            out += row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
        }
        return out;
    };
    if (!positionals.empty()) text += "Arguments:\n" + render(positionals) + "\n";
    text += "Options:\n" + render(options);
    return text;
}

// Builds a usage error with exit code 2. The usage line is that of the subcommand, or the general
// one when the failure comes before a subcommand is known.
ParserExit refuse(const std::string& message, const SubcommandSpec* sub) {
    return ParserExit{2, "",
                      "error: " + message + "\n\n" + usage_line(sub) + "\n\nFor more information, try '--help'.\n"};
}

// Despite its name it only wraps the text in an exit with code 0; showing it is left to the
// caller.
ParserExit print(std::string text) { return ParserExit{0, std::move(text), ""}; }

// The values found for one subcommand, by argument id.
struct Matches {
    // Options with a value and positionals go here, flags into the other map. A flag that was not
    // given has no entry, so presence alone is what counts.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    // A value may be a password: wiped before the map frees it.
    ~Matches() {
        for (auto& [id, value] : values) brenik::wipe_text(value);
    }
};

// Expects the required arguments to have been checked already, since input is dereferenced without
// a test. Any name other than encrypt and decrypt ends as Info, so a new subcommand needs a branch
// of its own ahead of that.
ParseOutcome build(const SubcommandSpec& sub, const Matches& m) {
    // Keeps "not given" apart from "given but empty": "--output=" yields an empty string, a
    // missing --output yields no value.
    const auto value = [&](const char* id) -> std::optional<std::string> {
        auto it = m.values.find(id);
        if (it == m.values.end()) return std::nullopt;
        return it->second;
    };
    const auto flag = [&](const char* id) { return m.flags.count(id) != 0; };
    const std::string name = sub.name;
    if (name == "encrypt") {
        Encrypt e;
        e.input = *value("input");
        e.output = value("output");
        e.password = value("password");
        e.algo = value("algo").value_or("aes-gcm");
        e.kdf = value("kdf").value_or("argon2id");
        e.force = flag("force");
        e.verbose = flag("verbose");
        return Commands{std::move(e)};
    }
    if (name == "decrypt") {
        Decrypt d;
        d.input = *value("input");
        d.output = value("output");
        d.password = value("password");
        d.force = flag("force");
        d.verbose = flag("verbose");
        return Commands{std::move(d)};
    }
    Info i;
    i.input = *value("input");
    i.verbose = flag("verbose");
    return Commands{i};
}

// Here pos is the index just after the subcommand's name. Arguments are handled from left to right
// and the first error or help request ends the parse, so "--help --bad" prints help while "--bad
// --help" is refused.
ParseOutcome parse_subcommand(const SubcommandSpec& sub, const std::vector<std::string>& args, std::size_t pos) {
    Matches m;
    bool options_ended = false;

    // Returns a refusal, or nothing when the argument was stored; a call without a value records a
    // flag. Because the check goes by id, "-v --verbose" and "-vv" count as repeats just like "-v
    // -v".
    const auto store = [&](const ArgSpec& arg, std::optional<std::string> value) -> std::optional<ParserExit> {
        const bool seen = m.values.count(arg.id) != 0 || m.flags.count(arg.id) != 0;
        if (seen) {
            return refuse("the argument '" + display_name(arg) + "' cannot be used multiple times", &sub);
        }
        if (value) {
            m.values[arg.id] = *value;
        } else {
            m.flags[arg.id] = true;
        }
        return std::nullopt;
    };
    // A following argument is a value unless it looks like an option ("-" alone is a value).
    const auto next_value = [&](std::size_t& i) -> std::optional<std::string> {
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& next = args[i + 1];
        if (!options_ended && next.size() > 1 && next[0] == '-') return std::nullopt;
        // Moves the caller's loop index, so the value is not read again as an argument. For "-o
        // -x" nothing is taken and a missing value is reported; "--output=-x" is the way to pass
        // such a value.
        ++i;
        return next;
    };
    const auto missing_value = [&](const ArgSpec& arg) {
        return refuse("a value is required for '" + display_name(arg) + "' but none was supplied", &sub);
    };

    for (std::size_t i = pos; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            // From here on a leading dash has no meaning, and whatever follows is treated as
            // positional.
            options_ended = true;
            continue;
        }
        if (!options_ended && arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            // Splits at the first equals sign only: "--output=a=b" has it at index 8, so the name
            // is the 6 characters from index 2 and the value is "a=b".
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            std::optional<std::string> attached;
            if (eq != std::string::npos) attached = arg.substr(eq + 1);
            if (name == "help") return print(subcommand_help(sub));
            const ArgSpec* spec = nullptr;
            for (const auto& candidate : sub.args) {
                if (candidate.long_name != nullptr && name == candidate.long_name) spec = &candidate;
            }
            if (spec == nullptr) return refuse("unexpected argument '" + arg + "' found", &sub);
            if (spec->value_name == nullptr) {
                // A flag takes no value, so "--force=no" is refused instead of being read as
                // --force.
                if (attached) {
                    return refuse("unexpected value '" + *attached + "' for '--" + name +
                                      "' found; no more were expected",
                                  &sub);
                }
                if (auto refusal = store(*spec, std::nullopt)) return *refusal;
                continue;
            }
            // An attached value wins even when empty; the next argument is considered only if
            // there was no equals sign.
            std::optional<std::string> value = attached ? attached : next_value(i);
            if (!value) return missing_value(*spec);
            if (auto refusal = store(*spec, value)) return *refusal;
            continue;
        }
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            // A cluster of short letters: flags, possibly ending in one option with its value.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const char letter = arg[k];
                if (letter == 'h') return print(subcommand_help(sub));
                const ArgSpec* spec = nullptr;
                for (const auto& candidate : sub.args) {
                    if (candidate.short_name == letter) spec = &candidate;
                }
                if (spec == nullptr) {
                    // The letter may be just the first byte of a longer character, so the message
                    // takes one whole UTF-8 character from this place on.
                    return refuse("unexpected argument '-" + brenik::utf8_prefix(arg.substr(k), 1) + "' found", &sub);
                }
                if (spec->value_name == nullptr) {
                    if (auto refusal = store(*spec, std::nullopt)) return *refusal;
                    continue;
                }
                std::optional<std::string> value;
                // The rest of the cluster is the value, less one leading equals sign: "-fvo=out"
                // sets force and verbose, then stores "out". "-o=" stores an empty value.
                if (k + 1 < arg.size()) {
                    std::string rest = arg.substr(k + 1);
                    if (rest[0] == '=') rest.erase(0, 1);
                    value = rest;
                } else {
                    value = next_value(i);
                }
                if (!value) return missing_value(*spec);
                if (auto refusal = store(*spec, value)) return *refusal;
                // What followed the letter has been used as its value and must not be read as
                // further flags.
                break;
            }
            continue;
        }
        // A positional argument: only info takes one.
        const ArgSpec* positional = nullptr;
        // Looks for a positional that is still empty, so a second file name for info finds none
        // and is refused, as is a bare name after encrypt. The loop keeps the last match; with two
        // positionals in one subcommand the later row would be filled first.
        for (const auto& candidate : sub.args) {
            if (candidate.long_name == nullptr && m.values.count(candidate.id) == 0) positional = &candidate;
        }
        if (positional == nullptr) return refuse("unexpected argument '" + arg + "' found", &sub);
        m.values[positional->id] = arg;
    }

    std::string missing;
    // Collects the names of the missing arguments before refusing, so one message can list them
    // together, each on its own line.
    for (const auto& arg : sub.args) {
        if (arg.required && m.values.count(arg.id) == 0) missing += "\n  " + display_name(arg);
    }
    if (!missing.empty()) return refuse("the following required arguments were not provided:" + missing, &sub);
    return build(sub, m);
}

}  // namespace

// Expects the arguments without the program's name, since the first item is already read as an
// option or subcommand. Each branch of the loop returns or leaves it, so options for a subcommand
// have to come after its name.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    // Checked ahead of everything else, so even "-h" is refused when a later argument is
    // ill-formed. It also means that file names which are not UTF-8 cannot be passed.
    for (const auto& arg : args) {
        if (!brenik::is_valid_utf8(arg)) return refuse("invalid UTF-8 was detected in one or more arguments", nullptr);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h") return print(top_help(false));
        if (arg == "--help") return print(top_help(true));
        if (arg == "-V" || arg == "--version") return print(std::string(kCommandName) + " " + kVersion + "\n");
        if (arg == "help") {
            // "help" alone equals --help, and "help decrypt" gives the same text as "decrypt
            // --help". A third word is refused before the topic is looked up.
            if (i + 1 >= args.size()) return print(top_help(true));
            if (i + 2 < args.size()) return refuse("unexpected argument '" + args[i + 2] + "' found", nullptr);
            const std::string& topic = args[i + 1];
            if (topic == "help") return print(top_help(true));
            const SubcommandSpec* sub = find_subcommand(topic);
            if (sub == nullptr) return refuse("unrecognized subcommand '" + topic + "'", nullptr);
            return print(subcommand_help(*sub));
        }
        if (arg == "--") {
            if (i + 1 < args.size()) return refuse("unexpected argument '" + args[i + 1] + "' found", nullptr);
            break;
        }
        // A lone "-" passes this test and is then refused as an unknown subcommand.
        if (arg.size() > 1 && arg[0] == '-') return refuse("unexpected argument '" + arg + "' found", nullptr);
        const SubcommandSpec* sub = find_subcommand(arg);
        if (sub == nullptr) return refuse("unrecognized subcommand '" + arg + "'", nullptr);
        return parse_subcommand(*sub, args, i + 1);
    }
    // Reached with no arguments at all, or with nothing but "--".
    return refuse(std::string("'") + kCommandName + "' requires a subcommand but one was not provided", nullptr);
}

}  // namespace vantorel_vault::cli
