// Default output names for encryption and decryption. The first free name of a sequence is
// chosen before the output is written, but the name is taken only at commit, by a link that
// never replaces anything: when something took it meanwhile, the next free name of the
// sequence is taken instead. Nothing holds a name before then, so a killed command leaves
// no empty file under the user's file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/atomic_file.hpp"

namespace vantorel_vault_lib::commands {

// The path an output goes to.
class OutputName final : public brenik::AtomicOutputFile::FreeNames {
public:
    // A path given by the caller: used unchanged, an existing file there is replaced (its
    // permissions passed on to the new one).
    static OutputName given(std::string path);

    OutputName() = default;
    OutputName(OutputName&&) noexcept = default;
    OutputName& operator=(OutputName&&) noexcept = default;

    // The name chosen; once the output is committed, the name it took.
    const std::string& path() const { return path_; }

    // How the finished output takes its path: replacing what is there (a given path), or as
    // the first name of the sequence free at that moment; a path that names a descriptor is
    // refused. This object must outlive the commit.
    brenik::AtomicOutputFile::Placement placement();

    std::optional<std::string> after(const std::string& taken) override;
    void took(const std::string& name) override { path_ = name; }

private:
    friend OutputName first_free_name(const std::string& folder, const std::string& stem,
                                      const std::string& ext_with_dot);
    std::optional<std::string> candidate(int index);

    std::string path_;
    bool given_ = false;
    std::string folder_;
    std::string stem_;
    std::string extension_;  // with its dot, or empty
    int index_ = 0;          // of the candidate path_ holds
    std::uint64_t millis_ = 0;
};

// The reply of a command that may have been given an output path. When the command failed, a
// reader already waiting on that path (a FIFO) is sent the end of the data: the path was
// given to this command as its output, so the wait is this command's to end. Most failures
// come before any output exists, where nothing else would ever end it.
nlohmann::ordered_json released_on_failure(nlohmann::ordered_json reply,
                                           const std::optional<std::string>& output_path);

// From now on SIGINT, SIGTERM and SIGHUP first remove the named stand-ins of unfinished
// outputs, then end the process by the same signal. Signals the process was started to
// ignore stay ignored.
void remove_unfinished_outputs_on_interrupt();

// Milliseconds since the Unix epoch (0 before it).
std::uint64_t unix_millis_now();

// Text before the last dot of a file name; the whole name when there is no dot or when nothing
// would stand before it (".profile"). Sets `extension` to the text after that dot, if any.
std::string split_stem(const std::string& name, std::string* extension = nullptr, bool* has_extension = nullptr);

// True when the path's extension, lower-cased, is "zip" (an extension that is not UTF-8 is none).
bool has_zip_extension(const std::string& path);

// folder joined with name; an empty folder gives the bare name.
std::string join_folder(const std::string& folder, const std::string& name);

// The sequence stem + ext, then stem-1 .. stem-5, then stem-<millis>, stem-<millis+1>, ...
// (a thousand of them): the first name that nothing stands at now, a link included. A
// candidate that cannot be looked at for another reason (a name too long, say) is chosen as it
// is, so the failure shows when the output is written.
OutputName first_free_name(const std::string& folder, const std::string& stem, const std::string& ext_with_dot);

namespace encrypt_commands {
// "vantorel_" + stem of `name` + ".cry" or ".zip" in `folder`, with the collision rule above.
OutputName find_available_output_path(const std::string& folder, const std::string& name, bool zip);
}  // namespace encrypt_commands

namespace decrypt_commands {
// The stored file name reduced to its last component; "", ".", "..", and names holding controls
// become "file", so the output always lands inside the input's folder.
std::string safe_output_name(const std::string& stored_name);

// The stored name (reduced as above) in the input's folder, with the collision rule above.
OutputName find_available_output_path(const std::string& input_path, const std::string& stored_name);
}  // namespace decrypt_commands

}  // namespace vantorel_vault_lib::commands
