// Default output names for encryption and decryption. A name is reserved by creating an
// empty placeholder exclusively, so two commands racing for the same folder never pick
// the same file; the finished output is later renamed over the placeholder.
#pragma once

#include <cstdint>
#include <string>

#include "utils/atomic_file.hpp"
#include "utils/temp_folder.hpp"

namespace vantorel_vault_lib::commands {

using brenik::PrivateTempFolder;

// The path an output goes to, and whether this command holds a placeholder there.
class OutputReservation {
public:
    // A path given by the caller: used unchanged, an existing file there is replaced.
    static OutputReservation given(std::string path);

    OutputReservation() = default;
    OutputReservation(OutputReservation&& other) noexcept;
    OutputReservation& operator=(OutputReservation&& other) noexcept;
    OutputReservation(const OutputReservation&) = delete;
    OutputReservation& operator=(const OutputReservation&) = delete;
    // Removes the placeholder unless keep() was called.
    ~OutputReservation();

    const std::string& path() const { return path_; }
    bool holds_placeholder() const { return placeholder_; }

    // How the finished file may take the path: over our own placeholder or a given path, or only
    // when nothing appeared there meanwhile (a name we could not reserve).
    brenik::AtomicOutputFile::Replace replace_mode() const;

    // The finished output now stands at the path: the placeholder is no longer ours to remove.
    void keep();

private:
    friend OutputReservation reserve_first_free(const std::string& folder, const std::string& stem,
                                                const std::string& ext_with_dot);
    void release();

    std::string path_;
    bool placeholder_ = false;
    bool given_ = false;
    std::uint64_t dev_ = 0;
    std::uint64_t ino_ = 0;
    int interrupt_slot_ = -1;  // where an interrupt finds the placeholder, -1 when it cannot
};

// From now on SIGINT, SIGTERM and SIGHUP first remove the placeholders still held (each only
// while it is still our own empty file) and the named stand-ins of unfinished outputs, then end
// the process by the same signal. Signals the process was started to ignore stay ignored.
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

// Tries stem + ext, then stem-1 .. stem-5, then stem-<millis>, stem-<millis+1>, ... each by exclusive
// create. A candidate that cannot be created for another reason than being taken is given
// back unreserved, so the failure shows when the output is written.
OutputReservation reserve_first_free(const std::string& folder, const std::string& stem,
                                     const std::string& ext_with_dot);

namespace encrypt_commands {
// "vantorel_" + stem of `name` + ".cry" or ".zip" in `folder`, with the collision rule above.
OutputReservation find_available_output_path(const std::string& folder, const std::string& name, bool zip);
}  // namespace encrypt_commands

namespace decrypt_commands {
// The stored file name reduced to its last component; "", ".", "..", and names holding controls
// become "file", so the output always lands inside the input's folder.
std::string safe_output_name(const std::string& stored_name);

// The stored name (reduced as above) in the input's folder, with the collision rule above.
OutputReservation find_available_output_path(const std::string& input_path, const std::string& stored_name);
}  // namespace decrypt_commands

}  // namespace vantorel_vault_lib::commands

