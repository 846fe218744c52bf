#include "utils/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "utils/descriptor_path.hpp"
#include "utils/fd_io.hpp"
#include "utils/fifo_reader.hpp"
#include "utils/paths.hpp"

namespace brenik {
namespace {

// The file-creation mask, read without changing it: umask() only reads by setting, and for
// that moment files other threads create would skip the mask (0666 instead of 0644).
unsigned current_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return mask;
    }
    // Kernels before 4.7 do not show it.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<unsigned>(mask);
}

unsigned default_mode() { return 0666u & ~current_umask(); }

std::string folder_of(const std::string& path) {
    const std::string parent = path_parent(path).value_or(path.empty() ? "." : "/");
    return parent.empty() ? "." : parent;
}

std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}

enum class TargetKind { Absent, Regular, InPlace };

constexpr const char* kNotARegularFile = "not a regular file: a FIFO, socket, device or open descriptor is there";
constexpr const char* kNamesADescriptor = "the path names an open descriptor, not a file";
constexpr const char* kChangedMeanwhile = "the output changed while it was written";

struct Target {
    std::string path;  // symbolic links followed
    TargetKind kind;
    struct stat found {};  // what is there, for InPlace
};

Target in_place(std::string path, const struct stat& found) {
    return Target{std::move(path), TargetKind::InPlace, found};
}

// Follows symbolic links at the last component by hand, for a name to replace or create
// (folders on the way are the kernel's business).
Result<Target> follow_links(std::string path) {
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return Target{path, TargetKind::Absent};
            return BrenikError::from_errno(errno);
        }
        if (S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);
        if (S_ISREG(st.st_mode)) return Target{path, TargetKind::Regular};
        if (!S_ISLNK(st.st_mode)) return in_place(path, st);
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n < 0) return BrenikError::from_errno(errno);
        if (static_cast<std::size_t>(n) >= sizeof link) return BrenikError::from_errno(ENAMETOOLONG);
        path = path_join(folder_of(path), std::string_view(link, static_cast<std::size_t>(n)));
    }
    return BrenikError::from_errno(ELOOP);
}

// What the path opens to decides, as the system follows it: /dev/stdout and /proc/self/fd/N
// lead to a pipe or a socket that no walk by hand could reach ("pipe:[N]" is no path).
// Only a regular file, or nothing, has a name to replace or create.
Result<Target> resolve_target(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return BrenikError::from_errno(EISDIR);
        if (!S_ISREG(st.st_mode) || st.st_nlink == 0) return in_place(path, st);
    }
    return follow_links(path);
}

// The descriptor of ours that `path` leads to (/dev/stdout and /dev/stderr included), when it
// is open for writing; -1 otherwise. Such a path is written through that descriptor, as the
// shell's `>> log` left it: opening it anew would start a new file (or, for a socket, fail
// with ENXIO).
int own_descriptor_named_by(const std::string& path) {
    const std::optional<NamedDescriptor> named = descriptor_named_by(path);
    if (!named || !named->own || named->fd < 0) return -1;
    const int flags = ::fcntl(named->fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
    return named->fd;
}

bool is_fifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writes all of it to a descriptor that may be non-blocking (one shared with the caller).
Status write_through(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return BrenikError::from_errno(errno);
        if (n == 0) return BrenikError::io("failed to write whole buffer");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Copies the whole of `from` (from its start) to `to` at its position.
Status copy_data(int from, int to) {
    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        BRENIK_TRY(std::size_t got, read_full_at(from, buffer.data(), buffer.size(), offset));
        if (got == 0) return {};
        BRENIK_CHECK(write_through(to, buffer.data(), got));
        offset += got;
    }
}

// An unnamed file in `folder`, or -1 with errno set. EOPNOTSUPP (and EISDIR from kernels
// that predate O_TMPFILE) mean the file system cannot make one.
int open_unnamed(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

Result<std::string> random_suffix() {
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1) return BrenikError::io("random generator failed");
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    return std::string(suffix);
}

// A hidden name beside `path`, free at the time of asking.
Result<std::string> hidden_name_beside(const std::string& path) {
    const std::string name = path_file_name(path).value_or("file");
    BRENIK_TRY(std::string suffix, random_suffix());
    return path_join(folder_of(path), std::string(".").append(name, 0, 200) + "." + suffix + ".part");
}

// Gives the unnamed file behind `fd` the name `path`; EEXIST when the name is taken.
Status link_unnamed(int fd, const std::string& path) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    const int error = errno;
    // Without /proc, AT_EMPTY_PATH does the same (some kernels ask for a capability).
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
        return BrenikError::from_errno(errno);
    }
    return BrenikError::from_errno(error);
}

// The refusals of link() and linkat() that say this file system or kernel will not link the
// file at all, whatever the name: no hard links (EPERM), or an unnamed file that an ordinary user
// may not link without /proc on kernels before 6.10 (ENOENT).
bool link_refused(const BrenikError& error) {
    for (int refusal : {EPERM, EOPNOTSUPP, ENOSYS, ENOENT}) {
        if (error == BrenikError::from_errno(refusal)) return true;
    }
    return false;
}

// A stand-in's name beside `beside`, created and open for reading and writing.
Result<UniqueFd> open_stand_in(const std::string& beside, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        BRENIK_TRY(std::string candidate, hidden_name_beside(beside));
        UniqueFd named(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (named) {
            name = std::move(candidate);
            return named;
        }
        if (errno != EEXIST) return BrenikError::from_errno(errno);
    }
    return BrenikError::from_errno(EEXIST);
}

// Names of the stand-ins now in use, for remove_stand_ins_before_ending(): a signal handler may
// only read them and unlink. A stand-in that finds no free slot is simply not seen there.
// A handler counts itself among the readers before it looks at any slot, and out once done; a
// name taken out of its slot is freed only when no handler is reading, so one that found it
// there never reads freed memory (one that comes later finds the slot empty).
constexpr int kStandInSlots = 16;
std::atomic<char*> g_stand_ins[kStandInSlots];
std::atomic<int> g_stand_in_readers{0};
static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read by signal handlers");

// A handler reading the slots only unlinks their names, then returns or ends the process: the
// wait is short.
void free_once_unread(char* name) {
    if (name == nullptr) return;
    while (g_stand_in_readers.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::free(name);
}

int remember_stand_in(const std::string& path) {
    char* copy = ::strdup(path.c_str());
    if (copy == nullptr) return -1;
    for (int slot = 0; slot < kStandInSlots; ++slot) {
        char* expected = nullptr;
        if (g_stand_ins[slot].compare_exchange_strong(expected, copy)) return slot;
    }
    std::free(copy);
    return -1;
}

void forget_stand_in(int slot) {
    if (slot >= 0) free_once_unread(g_stand_ins[slot].exchange(nullptr));
}

// A name claimed by an empty file is ours alone to remove until the stand-in is renamed over it,
// and only this thread knows which of the two is at the name: the interrupt handlers keep out
// of that stretch. The thread in it holds SIGINT, SIGTERM and SIGHUP; a handler run by another
// thread passes its signal on to this one (remove_stand_ins_before_ending), which takes it when
// the name is settled. One claim at a time, so that one thread is named.
std::mutex g_claiming;
std::atomic<pid_t> g_claiming_thread{0};
// Set by the first handler that ends the process: no claim starts after it.
std::atomic<bool> g_ending{false};

class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal_number : kInterrupts) sigaddset(&interrupts, signal_number);
        pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
        g_claiming_thread.store(::gettid());
    }
    ~InterruptsHeld() {
        g_claiming_thread.store(0);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);  // a held signal is taken here
    }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

    // One came while held (to this thread, passed on by another thread's handler, or to the
    // process), or the process is ending. Signals the caller held already are not ours to judge,
    // and one the process ignores (nohup, `trap '' INT`) stays pending while held, yet will
    // change nothing once let through.
    bool any_came() const {
        sigset_t pending;
        if (sigpending(&pending) == 0) {
            for (int signal_number : kInterrupts) {
                if (sigismember(&pending, signal_number) == 1 && sigismember(&previous_, signal_number) == 0 &&
                    !ignored(signal_number)) {
                    return true;
                }
            }
        }
        return g_ending.load();
    }

private:
    static constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
    static bool ignored(int signal_number) {
        struct sigaction current {};
        return ::sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
               current.sa_handler == SIG_IGN;
    }
    sigset_t previous_;
};

// Once the process ends its outputs (end_stand_ins), no stand-in is made any more (nor does a
// claim start: g_ending); the ones being made at that moment are waited for, so that the removal
// finds every one.
std::atomic<bool> g_stand_ins_ended{false};
std::atomic<int> g_stand_ins_in_making{0};

// Held from before a stand-in is made until it is remembered.
class MakingStandIn {
public:
    MakingStandIn() { g_stand_ins_in_making.fetch_add(1); }
    ~MakingStandIn() { g_stand_ins_in_making.fetch_sub(1); }
    MakingStandIn(const MakingStandIn&) = delete;
    MakingStandIn& operator=(const MakingStandIn&) = delete;
    static Status allowed() {
        if (g_stand_ins_ended.load()) return BrenikError::io("the program is closing");
        return {};
    }
};

// Makes a rename or link in `folder` durable. File systems that cannot sync a folder say EINVAL.
Status sync_folder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return BrenikError::from_errno(errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return BrenikError::from_errno(errno);
    return {};
}

Status sync_file(int fd) {
    if (::fsync(fd) != 0 && errno != EINVAL) return BrenikError::from_errno(errno);
    return {};
}

std::atomic<AtomicOutputFile::LateFailureReporter> g_late_failures{nullptr};

void report_late_failure(const std::string& path, const BrenikError& error) {
    if (const auto reporter = g_late_failures.load()) reporter(path, error);
}

}  // namespace

bool is_existing_output(const BrenikError& error) { return error == BrenikError::from_errno(EEXIST); }

void AtomicOutputFile::report_late_failures_to(LateFailureReporter reporter) { g_late_failures.store(reporter); }

Result<AtomicOutputFile> AtomicOutputFile::create(const std::string& target_path, Accept accept) {
    if (path_has_nul(target_path)) return BrenikError::from_errno(EINVAL);
    AtomicOutputFile file;
    file.target_path_ = target_path;
    const int own = accept == Accept::AnyTarget ? own_descriptor_named_by(target_path) : -1;
    if (own >= 0) {
        file.through_.reset(::fcntl(own, F_DUPFD_CLOEXEC, 0));
        if (!file.through_) return BrenikError::from_errno(errno);
        file.commit_path_ = target_path;
        file.in_place_ = true;
    } else {
        BRENIK_TRY(Target target, resolve_target(target_path));
        // Asked after the path was followed, so that a link to a descriptor put there before
        // then, and followed, is still found there.
        if (accept != Accept::AnyTarget && descriptor_named_by(target_path)) return BrenikError::io(kNamesADescriptor);
        // Checked before anything is opened: a FIFO there would hold the commit until a reader came.
        if (accept == Accept::RegularFileOrNothing && target.kind == TargetKind::InPlace) {
            return BrenikError::io(kNotARegularFile);
        }
        file.commit_path_ = target.path;
        file.in_place_ = target.kind == TargetKind::InPlace;
        file.fifo_ = file.in_place_ && is_fifo(target.path);
        // Opened again only at commit: a descriptor's link put there meanwhile must not be followed.
        if (file.in_place_ && accept != Accept::AnyTarget) {
            file.in_place_identity_ = FileIdentity{target.found.st_dev, target.found.st_ino};
        }
    }
    BRENIK_CHECK(file.open_temporary());
    return file;
}

// Written through in place at commit: until then the copy waits where temporary files go.
Status AtomicOutputFile::open_temporary() {
    const std::string folder = in_place_ ? temporary_folder() : folder_of(commit_path_);
    const int fd = open_unnamed(folder);
    if (fd >= 0) {
        fd_.reset(fd);
        return {};
    }
    if (!unnamed_unsupported(errno)) return BrenikError::from_errno(errno);

    std::string name;
    const MakingStandIn making;
    BRENIK_CHECK(MakingStandIn::allowed());
    BRENIK_TRY(fd_, open_stand_in(in_place_ ? path_join(folder, "vantorel-output") : commit_path_, name));
    named_temp_ = std::move(name);
    stand_in_slot_ = remember_stand_in(named_temp_);
    // A stand-in for an in-place output is never renamed: it needs no name at all.
    if (in_place_) discard_name();
    return {};
}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept { *this = std::move(other); }

AtomicOutputFile& AtomicOutputFile::operator=(AtomicOutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        through_ = std::move(other.through_);
        target_path_ = std::move(other.target_path_);
        commit_path_ = std::move(other.commit_path_);
        named_temp_ = std::exchange(other.named_temp_, std::string());
        stand_in_slot_ = std::exchange(other.stand_in_slot_, -1);
        in_place_ = other.in_place_;
        fifo_ = std::exchange(other.fifo_, false);
        in_place_identity_ = other.in_place_identity_;
        final_mode_ = other.final_mode_;
        has_final_mode_ = other.has_final_mode_;
        placing_mode_ = other.placing_mode_;
    }
    return *this;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::discard() {
    // A reader already waiting on the FIFO gets the end of the data, never a wait without end.
    if (fd_ && fifo_) release_waiting_fifo_reader(commit_path_);
    fifo_ = false;
    fd_.reset();
    through_.reset();
    discard_name();
}

void AtomicOutputFile::discard_name() {
    if (!named_temp_.empty()) ::unlink(named_temp_.c_str());
    named_temp_.clear();
    forget_stand_in(std::exchange(stand_in_slot_, -1));
}

bool AtomicOutputFile::remove_stand_ins_before_ending(int signal_number) noexcept {
    const int saved_errno = errno;
    g_ending.store(true);
    const pid_t claiming = g_claiming_thread.load();
    if (claiming != 0 && claiming != ::gettid() && ::tgkill(::getpid(), claiming, signal_number) == 0) {
        errno = saved_errno;
        return false;
    }
    g_stand_in_readers.fetch_add(1);
    for (auto& slot : g_stand_ins) {
        if (const char* path = slot.load()) ::unlink(path);
    }
    g_stand_in_readers.fetch_sub(1);
    errno = saved_errno;
    return true;
}

void AtomicOutputFile::end_stand_ins(std::chrono::milliseconds wait) noexcept {
    g_stand_ins_ended.store(true);
    g_ending.store(true);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto waiting = [&] { return std::chrono::steady_clock::now() < deadline; };
    while (g_stand_ins_in_making.load() != 0 && waiting()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A claim under way ends with the whole output at the name, or nothing there.
    while (waiting()) {
        if (g_claiming.try_lock()) {
            g_claiming.unlock();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken out of their slots: the outputs' own clean-up on other threads then finds nothing to free.
    for (auto& slot : g_stand_ins) {
        if (char* path = slot.exchange(nullptr)) {
            ::unlink(path);
            free_once_unread(path);
        }
    }
}

Status AtomicOutputFile::commit(Placement placement) {
    if (!fd_) return BrenikError::from_errno(EBADF);
    const Replace replace = placement.replace;
    if (placement.names) {
        BRENIK_CHECK(settle_beside_first_name());
    } else if (replace == Replace::NoClobber && (in_place_ || commit_path_ != target_path_)) {
        // NoClobber meets the name as given: a link there, dangling or not, is something there.
        // A FIFO there is someone else's: its readers are not ours to end.
        fifo_ = false;
        return BrenikError::from_errno(EEXIST);
    }
    if (in_place_) {
        Status written = commit_in_place();
        discard();
        return written;
    }

    unsigned mode = has_final_mode_ ? final_mode_ : default_mode();
    struct stat existing {};
    if (!has_final_mode_ && replace == Replace::OverwriteKeepingMode && ::stat(commit_path_.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode)) {
        mode = static_cast<unsigned>(existing.st_mode) & 0666u;
    }
    placing_mode_ = mode;
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return BrenikError::from_errno(errno);
    // On the disk before the name: after a power loss the name never shows an empty file.
    BRENIK_CHECK(sync_file(fd_.get()));
    // A named stand-in is placed by its name, so it can be closed first (a network file
    // system may report a failed write only here); an unnamed file is linked through its
    // descriptor and closed afterwards.
    if (!named_temp_.empty() && ::close(fd_.release()) != 0) return BrenikError::from_errno(errno);
    BRENIK_CHECK(placement.names ? place_first_free(*placement.names) : place(replace, commit_path_));
    after_named();
    return {};
}

// A name of a sequence is met as it is: a link or a FIFO that took it after it was chosen (and
// that create() followed) is something there like any file, and the sequence moves on from it
// in the name's own folder. The temporary file moves there when it was made elsewhere.
Status AtomicOutputFile::settle_beside_first_name() {
    if (!in_place_ && commit_path_ == target_path_) return {};
    fifo_ = false;
    through_.reset();
    if (!in_place_ && folder_of(commit_path_) == folder_of(target_path_)) {
        commit_path_ = target_path_;
        return {};
    }
    AtomicOutputFile moved;
    moved.target_path_ = moved.commit_path_ = target_path_;
    moved.final_mode_ = final_mode_;
    moved.has_final_mode_ = has_final_mode_;
    BRENIK_CHECK(moved.open_temporary());
    BRENIK_CHECK(copy_data(fd_.get(), moved.fd_.get()));
    *this = std::move(moved);
    return {};
}

// The output has its name now: the commit stands, whatever follows.
void AtomicOutputFile::after_named() {
    named_temp_.clear();
    forget_stand_in(std::exchange(stand_in_slot_, -1));
    if (fd_ && ::close(fd_.release()) != 0) report_late_failure(commit_path_, BrenikError::from_errno(errno));
    if (Status synced = sync_folder(folder_of(commit_path_)); !synced.ok()) {
        report_late_failure(commit_path_, synced.error());
    }
}

Status AtomicOutputFile::place_first_free(FreeNames& names) {
    std::string candidate = commit_path_;
    for (;;) {
        Status placed = place(Replace::NoClobber, candidate);
        if (placed.ok()) {
            names.took(candidate);
            target_path_ = commit_path_ = std::move(candidate);
            return {};
        }
        if (!is_existing_output(placed.error())) return placed;
        std::optional<std::string> next = names.after(candidate);
        if (!next) return placed;
        candidate = std::move(*next);
    }
}

Status AtomicOutputFile::place(Replace replace, const std::string& to) {
    if (named_temp_.empty()) {
        Status linked = place_unnamed(replace, to);
        if (linked.ok() || !link_refused(linked.error())) return linked;
        // This kernel or file system will not link an unnamed file: a named stand-in takes over.
        BRENIK_CHECK(name_the_temporary(to));
    }
    return place_named(replace, to);
}

Status AtomicOutputFile::place_unnamed(Replace replace, const std::string& to) {
    Status linked = link_unnamed(fd_.get(), to);
    if (linked.ok() || replace == Replace::NoClobber || !is_existing_output(linked.error())) return linked;
    // Something is there to replace: a name of our own for a moment, then rename over it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        BRENIK_TRY(std::string hidden, hidden_name_beside(to));
        Status named = link_unnamed(fd_.get(), hidden);
        if (!named.ok() && is_existing_output(named.error())) continue;
        BRENIK_CHECK(named);
        if (::rename(hidden.c_str(), to.c_str()) != 0) {
            const int error = errno;
            ::unlink(hidden.c_str());
            return BrenikError::from_errno(error);
        }
        return {};
    }
    return BrenikError::from_errno(EEXIST);
}

// A copy of the finished unnamed file under a stand-in's name beside `beside`, flushed and
// closed, in its place.
Status AtomicOutputFile::name_the_temporary(const std::string& beside) {
    std::string name;
    int slot = -1;
    UniqueFd named;
    {
        const MakingStandIn making;
        BRENIK_CHECK(MakingStandIn::allowed());
        BRENIK_TRY(named, open_stand_in(beside, name));
        slot = remember_stand_in(name);
    }
    Status copied = copy_data(fd_.get(), named.get());
    if (copied.ok() && ::fchmod(named.get(), static_cast<mode_t>(placing_mode_)) != 0) {
        copied = BrenikError::from_errno(errno);
    }
    if (copied.ok()) copied = sync_file(named.get());
    if (copied.ok() && ::close(named.release()) != 0) copied = BrenikError::from_errno(errno);
    if (!copied.ok()) {
        ::unlink(name.c_str());
        forget_stand_in(slot);
        return copied;
    }
    fd_.reset();
    named_temp_ = std::move(name);
    stand_in_slot_ = slot;
    return {};
}

Status AtomicOutputFile::place_named(Replace replace, const std::string& to) {
    if (replace != Replace::NoClobber) {
        if (::rename(named_temp_.c_str(), to.c_str()) != 0) return BrenikError::from_errno(errno);
        return {};
    }
    // link() fails with EEXIST instead of replacing, atomically.
    if (::link(named_temp_.c_str(), to.c_str()) == 0) {
        ::unlink(named_temp_.c_str());
        return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return BrenikError::from_errno(errno);
    // FAT and exFAT (USB sticks) have no hard links; an exclusive rename is just as atomic there.
    if (::renameat2(AT_FDCWD, named_temp_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return BrenikError::from_errno(errno);
    return claim_then_rename(to);
}

// Neither link() nor an exclusive rename (FUSE on the older library, some network file
// systems): an empty file of ours claims the name first (O_EXCL: nothing that is there is ever
// replaced), then the finished stand-in is renamed over it. A reader finds the name empty, then
// whole, never part of the data. Interrupts wait while the claim stands (InterruptsHeld): one
// that came before the check frees the name again, a later one is taken once the name holds the
// whole output. Only a kill that cannot be caught leaves the empty file (and the stand-in).
//
// What no call closes here: a file that another process renames onto the name after the check
// below and before our rename (or whose rename the file server is still carrying out at the
// check) is replaced by ours. The check comes last, right before the rename, so that window is
// the time of one lstat() and one rename() reaching the server.
Status AtomicOutputFile::claim_then_rename(const std::string& to) {
    std::lock_guard one_claim_at_a_time(g_claiming);
    InterruptsHeld held;
    if (held.any_came()) return BrenikError::from_errno(EINTR);
    UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim) return BrenikError::from_errno(errno);
    struct stat ours {};
    if (::fstat(claim.get(), &ours) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return BrenikError::from_errno(error);
    }
    // The claim stays open until the name is settled: closing it (a round trip to a FUSE
    // server) would only widen the window.
    const auto still_ours = [&] {
        struct stat st {};
        return ::lstat(to.c_str(), &st) == 0 && st.st_dev == ours.st_dev && st.st_ino == ours.st_ino;
    };
    // An interrupt already held ends the claim here: the name is left free, as it was found.
    if (held.any_came()) {
        if (still_ours()) ::unlink(to.c_str());
        return BrenikError::from_errno(EINTR);
    }
    // Replaced meanwhile by someone who meant to replace it: theirs stays, the name is taken.
    if (!still_ours()) return BrenikError::from_errno(EEXIST);
    if (::rename(named_temp_.c_str(), to.c_str()) == 0) {
        forget_stand_in(std::exchange(stand_in_slot_, -1));
        return {};
    }
    const int error = errno;
    if (still_ours()) ::unlink(to.c_str());
    return BrenikError::from_errno(error);
}

// A pipe or a device cannot be swapped for a file by rename; what was written goes into it
// now. A path that names one of our own descriptors is written through it, at its position.
// O_NONBLOCK keeps the open of a device from waiting; a FIFO is opened as `> fifo` would,
// waiting for its reader.
Status AtomicOutputFile::commit_in_place() {
    const bool through = static_cast<bool>(through_);
    UniqueFd out = std::move(through_);
    struct stat st {};
    if (!through) {
        out.reset(::open(commit_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (!out && errno == ENXIO && fifo_) out.reset(open_fifo_waiting_for_reader(commit_path_));
        if (!out) return BrenikError::from_errno(errno);
        fifo_ = false;  // from here on our own end ends its reader's wait
        if (::fstat(out.get(), &st) != 0) return BrenikError::from_errno(errno);
        if ((S_ISREG(st.st_mode) && st.st_nlink > 0) || S_ISDIR(st.st_mode) ||
            (in_place_identity_ && *in_place_identity_ != FileIdentity{st.st_dev, st.st_ino})) {
            return BrenikError::io(kChangedMeanwhile);
        }
        const int flags = ::fcntl(out.get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    BRENIK_CHECK(copy_data(fd_.get(), out.get()));
    // A file without a name, opened anew, is written from its start: nothing of what it held may follow.
    if (!through && S_ISREG(st.st_mode) &&
        ::ftruncate(out.get(), static_cast<off_t>(::lseek(out.get(), 0, SEEK_CUR))) != 0) {
        return BrenikError::from_errno(errno);
    }
    BRENIK_CHECK(sync_file(out.get()));
    if (::close(out.release()) != 0) return BrenikError::from_errno(errno);
    return {};
}

}  // namespace brenik
