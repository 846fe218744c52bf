// AtomicOutputFile: an output written in full before anyone sees it. The bytes go to a
// temporary file that has no name (O_TMPFILE) in the target's folder, so a killed process
// or a power loss leaves nothing behind; commit() flushes it to the disk, links it into
// place and flushes the folder. Dropped uncommitted, it vanishes and an existing target
// stays as it was. Where the file system refuses unnamed files (FAT, some network and
// FUSE file systems) a hidden "<dir>/.<name>.<random>.part" stands in, removed on failure.
//
// A path that names one of our own descriptors open for writing (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor at commit, at its position (O_APPEND
// honoured), as a program writes to its standard output (Accept::AnyTarget; the other Accept
// values refuse any path naming a descriptor). Otherwise what the target path opens to decides
// how it is met (links are followed):
//   nothing, or a regular file   the new file takes the name atomically; a symbolic link at
//                                the target is kept and its final target replaced (a link to
//                                nowhere: the file is created where it points);
//   a pipe, FIFO, socket, device written through in place at commit (no atomic rename
//   or a file without a name     exists for these; the copy waits in $TMPDIR until then); a
//                                FIFO is opened waiting for its reader, and a reader already
//                                waiting for an output dropped uncommitted gets end of file;
//   a folder                     refused by create() with EISDIR.
//
// The commit rule: every step that can fail (the data written, flushed, closed where the
// file system allows) comes before the output takes its name; once it has the name the
// commit succeeds, and a later failure (flushing the folder) only goes to the reporter set
// with report_late_failures_to().
#pragma once

#include <chrono>
#include <optional>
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
    // NoClobber takes a new name by link(), else by rename with RENAME_NOREPLACE: a file there,
    // or one that appears meanwhile, is never replaced. File systems with neither get an empty
    // file made with O_EXCL that the finished file is then renamed over, after a check that the
    // empty file is still the one there: a file there before is never replaced, but one that
    // another process renames onto the name in the instant between that check and the rename
    // is (no call can tell the two apart there).

    // Names a new output may take, in order of preference: the first is the path the file
    // was created for. A commit takes the first name free at that moment, never replacing
    // anything, so two outputs racing for a folder never share a name.
    class FreeNames {
    public:
        virtual ~FreeNames() = default;
        // The name to try once `taken` was found taken; nothing when no other may be tried.
        virtual std::optional<std::string> after(const std::string& taken) = 0;
        // The name the output took.
        virtual void took(const std::string& name) = 0;
    };

    // What the target path may be. The command line writes through its own descriptors; the
    // window's descriptors are its display connection, the web engine's sockets and the session
    // bus, so its outputs take NotADescriptor: a path that names a descriptor (/dev/fd/N,
    // /dev/std*, /proc/<pid>/fd/N, reached through any link or "..") is refused. The program's own
    // data files take RegularFileOrNothing: that and anything written through in place (a FIFO,
    // socket, device, links followed) is refused at once, so their commit never waits on a reader.
    enum class Accept { AnyTarget, NotADescriptor, RegularFileOrNothing };

    // How the finished file takes its name: by a Replace rule at its path, or as the first
    // free name of a sequence; and what the path may be, for the create() of those that pass
    // a placement on with the path.
    struct Placement {
        Placement(Replace rule) : replace(rule) {}  // NOLINT: a rule is a placement
        Placement(FreeNames& sequence) : replace(Replace::NoClobber), names(&sequence) {}  // NOLINT
        Replace replace;
        FreeNames* names = nullptr;
        Accept accept = Accept::AnyTarget;
    };

    // Told of a failure after an output took its name (the output is complete; only its
    // survival of a power loss is in doubt). Set once, before outputs are written.
    using LateFailureReporter = void (*)(const std::string& path, const BrenikError& error);
    static void report_late_failures_to(LateFailureReporter reporter);

    // Io with the system text when the temporary file cannot be made (a missing folder, no
    // permission) or the target is a folder (EISDIR); Io when `accept` refuses the target. Under
    // NotADescriptor, a FIFO, socket or device found here must be the very file the commit opens.
    static Result<AtomicOutputFile> create(const std::string& target_path, Accept accept = Accept::AnyTarget);

    AtomicOutputFile(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile& operator=(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    ~AtomicOutputFile();

    // The temporary file, open for reading and writing: write with write_all / pwrite_all
    // (utils/fd_io.hpp); seeking and writing at offsets are fine.
    int fd() const { return fd_.get(); }

    // Applies the final mode (0666 less the umask unless set), fsync()s the file, puts it at
    // the target and fsync()s the folder. Io with the system text when a step before the
    // output took its name failed; EEXIST means NoClobber found something there (or every
    // free name was taken).
    Status commit(Placement placement = Replace::Overwrite);
    // Drops the temporary file now (also done by the destructor).
    void discard();

    void set_final_mode(unsigned mode) { final_mode_ = mode; has_final_mode_ = true; }
    const std::string& target_path() const { return target_path_; }

    // For the handler of SIGINT, SIGTERM or SIGHUP that is about to end the process by
    // `signal_number`: removes the named stand-ins of outputs not yet committed (unnamed
    // temporaries need nothing), and no output starts claiming a name after it. False when
    // another thread is in the middle of claiming a name (file systems without links, see
    // NoClobber): the signal is passed on to that thread, which holds these three signals until
    // the name holds the whole output or nothing and then takes it; the handler must return
    // then, without ending the process. Async-signal-safe.
    static bool remove_stand_ins_before_ending(int signal_number) noexcept;
    // For a process that ends while other threads may still write outputs: from now on no output
    // makes a stand-in (creating one fails) or starts claiming a name; a stand-in being made or a
    // claim under way is waited for, up to `wait`; then every named stand-in not yet committed is
    // removed.
    static void end_stand_ins(std::chrono::milliseconds wait) noexcept;

private:
    AtomicOutputFile() = default;
    Status open_temporary();
    Status commit_in_place();
    void discard_name();
    Status settle_beside_first_name();
    Status place(Replace replace, const std::string& to);
    Status place_unnamed(Replace replace, const std::string& to);
    Status place_named(Replace replace, const std::string& to);
    Status name_the_temporary(const std::string& beside);
    Status claim_then_rename(const std::string& to);
    Status place_first_free(FreeNames& names);
    void after_named();

    UniqueFd fd_;
    UniqueFd through_;         // our own descriptor that the target path names, written through
    std::string target_path_;  // as given
    std::string commit_path_;  // the target with symbolic links followed
    std::string named_temp_;   // the stand-in's name, when the file system has no unnamed files
    int stand_in_slot_ = -1;   // where a signal handler finds that name
    bool in_place_ = false;    // the target is a pipe, FIFO, socket, device or unnamed file
    bool fifo_ = false;        // a FIFO reached by its path, not yet opened: its readers may wait
    // The in-place target found by create(), for a commit that may reach only that very file.
    struct FileIdentity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> in_place_identity_;
    unsigned final_mode_ = 0;
    bool has_final_mode_ = false;
    unsigned placing_mode_ = 0;  // the mode the commit gives the file
};

// True for the failure of a NoClobber commit that found the target taken.
bool is_existing_output(const BrenikError& error);

}  // namespace brenik
