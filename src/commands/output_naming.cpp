#include "commands/output_naming.hpp"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <utility>

#include "utils/fifo_reader.hpp"
#include "utils/paths.hpp"
#include "utils/utf8.hpp"

namespace vantorel_vault_lib::commands {
namespace {

// Past the millisecond name we keep counting up; this many taken names in a row means
// something is wrong with the folder rather than busy.
constexpr int kMillisTries = 1000;
constexpr int kNumberedNames = 5;

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_unfinished_outputs_and_die(int signal_number) {
    // Another thread is giving an output its name: it takes the signal once that is done.
    if (!brenik::AtomicOutputFile::remove_stand_ins_before_ending(signal_number)) return;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Something stands there, a link to nowhere included.
bool is_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

OutputName OutputName::given(std::string path) {
    OutputName name;
    name.path_ = std::move(path);
    name.given_ = true;
    return name;
}

brenik::AtomicOutputFile::Placement OutputName::placement() {
    // A file replaced at a given path passes on its permissions, as the command line's --force does.
    brenik::AtomicOutputFile::Placement placement =
        given_ ? brenik::AtomicOutputFile::Placement(brenik::AtomicOutputFile::Replace::OverwriteKeepingMode)
               : brenik::AtomicOutputFile::Placement(*this);
    // The window's descriptors are its display connection, the web engine's sockets, the session bus.
    placement.accept = brenik::AtomicOutputFile::Accept::NotADescriptor;
    return placement;
}

std::optional<std::string> OutputName::candidate(int index) {
    if (index == 0) return join_folder(folder_, stem_ + extension_);
    if (index <= kNumberedNames) return join_folder(folder_, stem_ + "-" + std::to_string(index) + extension_);
    if (index > kNumberedNames + kMillisTries) return std::nullopt;
    if (millis_ == 0) millis_ = unix_millis_now();
    const std::uint64_t millis = millis_ + static_cast<std::uint64_t>(index - kNumberedNames - 1);
    return join_folder(folder_, stem_ + "-" + std::to_string(millis) + extension_);
}

std::optional<std::string> OutputName::after(const std::string&) {
    if (given_) return std::nullopt;
    auto next = candidate(index_ + 1);
    if (next) ++index_;
    return next;
}

nlohmann::ordered_json released_on_failure(nlohmann::ordered_json reply,
                                           const std::optional<std::string>& output_path) {
    if (output_path && !reply.value("success", false)) brenik::release_waiting_fifo_reader(*output_path);
    return reply;
}

void remove_unfinished_outputs_on_interrupt() {
    for (int signal_number : kInterruptSignals) {
        struct sigaction current {};
        ::sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_unfinished_outputs_and_die;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

std::uint64_t unix_millis_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string split_stem(const std::string& name, std::string* extension, bool* has_extension) {
    const auto ext = brenik::path_extension(name);
    if (has_extension) *has_extension = ext.has_value();
    if (extension) *extension = ext.value_or("");
    return brenik::path_file_stem(name).value_or(name);
}

bool has_zip_extension(const std::string& path) {
    auto extension = brenik::path_extension(path);
    if (!extension || !brenik::is_valid_utf8(*extension)) return false;
    std::string lower = *extension;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "zip";
}

std::string join_folder(const std::string& folder, const std::string& name) { return brenik::path_join(folder, name); }

OutputName first_free_name(const std::string& folder, const std::string& stem, const std::string& ext_with_dot) {
    OutputName name;
    name.folder_ = folder;
    name.stem_ = stem;
    name.extension_ = ext_with_dot;
    name.path_ = *name.candidate(0);
    // A candidate that is neither free nor taken (a name too long, say) is kept: the write
    // then reports why, and never falls back onto a name that is already taken.
    while (is_taken(name.path_)) {
        auto next = name.after(name.path_);
        if (!next) break;  // every one taken: the commit will say so
        name.path_ = std::move(*next);
    }
    return name;
}

namespace encrypt_commands {

OutputName find_available_output_path(const std::string& folder, const std::string& name, bool zip) {
    return first_free_name(folder, "vantorel_" + split_stem(name), zip ? ".zip" : ".cry");
}

}  // namespace encrypt_commands

namespace decrypt_commands {

std::string safe_output_name(const std::string& stored_name) {
    if (brenik::has_unsafe_controls(stored_name)) return "file";  // NUL, line breaks, escapes, bidi overrides
    // "a/b/" and "a/b/." name b, as a path's last component does; "", "." and ".." name nothing.
    return brenik::path_file_name(stored_name).value_or("file");
}

OutputName find_available_output_path(const std::string& input_path, const std::string& stored_name) {
    std::string name = safe_output_name(stored_name);
    std::string extension;
    bool has_extension = false;
    std::string stem = split_stem(name, &extension, &has_extension);
    return first_free_name(brenik::path_parent(input_path).value_or(""), stem, has_extension ? "." + extension : std::string());
}

}  // namespace decrypt_commands

}  // namespace vantorel_vault_lib::commands

