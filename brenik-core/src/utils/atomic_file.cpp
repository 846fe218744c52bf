#include "utils/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/fd_io.hpp"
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

struct Target {
    std::string path;  // symbolic links followed
    TargetKind kind;
};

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
        if (!S_ISLNK(st.st_mode)) return Target{path, TargetKind::InPlace};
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
        if (!S_ISREG(st.st_mode) || st.st_nlink == 0) return Target{path, TargetKind::InPlace};
    }
    return follow_links(path);
}

// A socket cannot be opened by its path (ENXIO). Reached through /dev/stdout or /proc/self/fd/N
// it is one of our own descriptors: a duplicate of that one, open for writing, or -1.
int own_descriptor_for(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISSOCK(target.st_mode)) return -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (entry->d_name[0] == '.' || fd == ::dirfd(fds) || ::fstat(fd, &st) != 0) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino && flags >= 0 &&
            (flags & O_ACCMODE) != O_RDONLY) {
            found = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            break;
        }
    }
    ::closedir(fds);
    return found;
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

// Names of the stand-ins now in use, for remove_stand_ins_now(): a signal handler may only
// read them and unlink. A stand-in that finds no free slot is simply not seen there.
constexpr int kStandInSlots = 16;
std::atomic<char*> g_stand_ins[kStandInSlots];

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
    if (slot >= 0) std::free(g_stand_ins[slot].exchange(nullptr));
}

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

Result<AtomicOutputFile> AtomicOutputFile::create(const std::string& target_path) {
    if (path_has_nul(target_path)) return BrenikError::from_errno(EINVAL);
    BRENIK_TRY(Target target, resolve_target(target_path));
    AtomicOutputFile file;
    file.target_path_ = target_path;
    file.commit_path_ = target.path;
    file.in_place_ = target.kind == TargetKind::InPlace;

    // Written through in place at commit: until then the copy waits where temporary files go.
    const std::string folder = file.in_place_ ? temporary_folder() : folder_of(target.path);
    const int fd = open_unnamed(folder);
    if (fd >= 0) {
        file.fd_.reset(fd);
        return file;
    }
    if (!unnamed_unsupported(errno)) return BrenikError::from_errno(errno);

    const std::string beside = file.in_place_ ? path_join(folder, "vantorel-output") : target.path;
    for (int attempt = 0; attempt < 16; ++attempt) {
        BRENIK_TRY(std::string candidate, hidden_name_beside(beside));
        const int named = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (named >= 0) {
            file.fd_.reset(named);
            file.named_temp_ = std::move(candidate);
            file.stand_in_slot_ = remember_stand_in(file.named_temp_);
            // A stand-in for an in-place output is never renamed: it needs no name at all.
            if (file.in_place_) file.discard_name();
            return file;
        }
        if (errno != EEXIST) return BrenikError::from_errno(errno);
    }
    return BrenikError::from_errno(EEXIST);
}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept { *this = std::move(other); }

AtomicOutputFile& AtomicOutputFile::operator=(AtomicOutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        target_path_ = std::move(other.target_path_);
        commit_path_ = std::move(other.commit_path_);
        named_temp_ = std::exchange(other.named_temp_, std::string());
        stand_in_slot_ = std::exchange(other.stand_in_slot_, -1);
        in_place_ = other.in_place_;
        final_mode_ = other.final_mode_;
        has_final_mode_ = other.has_final_mode_;
    }
    return *this;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

void AtomicOutputFile::discard() {
    fd_.reset();
    discard_name();
}

void AtomicOutputFile::discard_name() {
    if (!named_temp_.empty()) ::unlink(named_temp_.c_str());
    named_temp_.clear();
    forget_stand_in(std::exchange(stand_in_slot_, -1));
}

void AtomicOutputFile::remove_stand_ins_now() noexcept {
    for (auto& slot : g_stand_ins) {
        if (const char* path = slot.load()) ::unlink(path);
    }
}

Status AtomicOutputFile::commit(Placement placement) {
    if (!fd_) return BrenikError::from_errno(EBADF);
    const Replace replace = placement.replace;
    // NoClobber meets the name as given: a link there, dangling or not, is something there.
    if (replace == Replace::NoClobber && (in_place_ || commit_path_ != target_path_)) {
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
    if (!named_temp_.empty()) {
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
        if (::renameat2(AT_FDCWD, named_temp_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return BrenikError::from_errno(errno);
        }
        return {};
    }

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

// A pipe or a device cannot be swapped for a file by rename; what was written goes into it
// now. O_NONBLOCK keeps the open from waiting forever on a FIFO nobody reads (ENXIO).
Status AtomicOutputFile::commit_in_place() {
    UniqueFd out(::open(commit_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!out && errno == ENXIO) out.reset(own_descriptor_for(commit_path_));
    if (!out) return BrenikError::from_errno(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return BrenikError::from_errno(errno);
    if ((S_ISREG(st.st_mode) && st.st_nlink > 0) || S_ISDIR(st.st_mode)) {
        return BrenikError::io("the output changed while it was written");
    }
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t offset = 0;;) {
        BRENIK_TRY(std::size_t got, read_full_at(fd_.get(), buffer.data(), buffer.size(), offset));
        if (got == 0) break;
        BRENIK_CHECK(write_all(out.get(), buffer.data(), got));
        offset += got;
    }
    // A file without a name is written from its start: nothing of what it held may follow.
    if (S_ISREG(st.st_mode) && ::ftruncate(out.get(), static_cast<off_t>(::lseek(out.get(), 0, SEEK_CUR))) != 0) {
        return BrenikError::from_errno(errno);
    }
    BRENIK_CHECK(sync_file(out.get()));
    if (::close(out.release()) != 0) return BrenikError::from_errno(errno);
    return {};
}

}  // namespace brenik
