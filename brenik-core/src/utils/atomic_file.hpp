// AtomicOutputFile: an output written in full before anyone sees it. The bytes go to a
// temporary file that has no name (O_TMPFILE) in the target's folder, so a killed process
// or a power loss leaves nothing behind; commit() flushes it to the disk, links it into
// place and flushes the folder. Dropped uncommitted, it vanishes and an existing target
// stays as it was. Where the file system refuses unnamed files (FAT, some network and
// FUSE file systems) a hidden "<dir>/.<name>.<random>.part" stands in, removed on failure.
//
// What is at the target decides how it is met:
//   nothing, or a regular file   the new file takes the name atomically;
//   a symbolic link              followed to its final target, which is then met as here
//                                (a link to nowhere: the file is created where it points);
//   a FIFO, a device, a socket   written through in place at commit (no atomic rename
//                                exists for these; the copy waits in $TMPDIR until then);
//   a folder                     refused by create() with EISDIR.
#pragma once

#include <string>

#include "utils/fd_io.hpp"
#include "utils/result.hpp"
#include "utils/unique_fd.hpp"

namespace brenik {

class AtomicOutputFile {
public:
    enum class Replace {
        Overwrite,             // replace what is at the target
        OverwriteKeepingMode,  // the same; a replaced regular file passes on its read/write permissions
        NoClobber,             // fail with EEXIST (as Io) when anything, a link included, is there at commit
    };

    // Io with the system text when the temporary file cannot be made (a missing folder, no
    // permission) or the target is a folder (EISDIR).
    static Result<AtomicOutputFile> create(const std::string& target_path);

    AtomicOutputFile(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile& operator=(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    // The temporary file, open for reading and writing: write with write_all / pwrite_all
    // (utils/fd_io.hpp); seeking and writing at offsets are fine.
    int fd() const { return fd_.get(); }

    // fsync()s the file, applies the final mode (0666 less the umask unless set), puts it at
    // the target and fsync()s the folder. Io with the system text on failure; EEXIST means
    // NoClobber found something there.
    Status commit(Replace replace = Replace::Overwrite);
    // Drops the temporary file now (also done by the destructor).
    void discard();

    void set_final_mode(unsigned mode) { final_mode_ = mode; has_final_mode_ = true; }
    const std::string& target_path() const { return target_path_; }

    // For a signal handler that is about to end the process: removes the named stand-ins of
    // outputs not yet committed (unnamed temporaries need nothing). Async-signal-safe.
    static void remove_stand_ins_now() noexcept;

private:
    AtomicOutputFile() = default;
    Status commit_in_place();
    void discard_name();
    Status place(Replace replace);

    UniqueFd fd_;
    std::string target_path_;  // as given
    std::string commit_path_;  // the target with symbolic links followed
    std::string named_temp_;   // the stand-in's name, when the file system has no unnamed files
    int stand_in_slot_ = -1;   // where a signal handler finds that name
    bool in_place_ = false;    // the target is a FIFO, device or socket
    unsigned final_mode_ = 0;
    bool has_final_mode_ = false;
};

// True for the failure of a NoClobber commit that found the target taken.
bool is_existing_output(const BrenikError& error);

}  // namespace brenik
