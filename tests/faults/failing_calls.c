/* A preload library that makes one call of a run fail, as a failing disk would.
 *
 *   FAILING_CALLS_FAMILY  which calls: write, fsync, rename, link, tmpfile, ftruncate, fallocate, close
 *   FAILING_CALLS_AT      the number (from 1) of the call of that family that fails; 0 fails none
 *   FAILING_CALLS_ERRNO   EIO (the default), ENOSPC, or EOPNOTSUPP (a file system without the call)
 *   FAILING_CALLS_TALLY   a file that receives, for every family, how many calls the run made,
 *                         whether the chosen call failed, and what it failed on (see struct tally)
 *   FAILING_CALLS_NO_UNNAMED  1: a file system without unnamed files; every open with O_TMPFILE
 *                         fails with EOPNOTSUPP, uncounted, so the named stand-ins take over
 *   FAILING_CALLS_WITHOUT what the file system or kernel lacks, refused on every call and not
 *                         counted: "links" (link and linkat fail with EPERM, renameat2 with
 *                         RENAME_NOREPLACE with EINVAL, unnamed files with EOPNOTSUPP: FUSE on the
 *                         older library) or "proc" (no /proc, and a kernel before 6.10 that will
 *                         not link an unnamed file for an ordinary user: ENOENT)
 *   FAILING_CALLS_SLOW_UNDER  with FAILING_CALLS_SLOW_MS: every link and rename whose new name
 *                         (as passed) starts with this path waits that many milliseconds before
 *                         it is made, as on a network home; it is counted and may fail as usual
 *
 * Families:
 *   write      write, pwrite, pwrite64, writev, pwritev, pwritev64
 *   fsync      fsync, fdatasync
 *   ftruncate  ftruncate, ftruncate64
 *   fallocate  fallocate, fallocate64, posix_fallocate, posix_fallocate64
 *   close      close (the descriptor is closed all the same, as the kernel does)
 *   rename     rename, renameat, renameat2
 *   link       link, linkat
 *   tmpfile    open, open64, openat, openat64 with O_TMPFILE
 * The descriptor families only count calls on regular files and folders: writes to pipes, sockets
 * and terminals (standard output, D-Bus) are no file a run leaves behind. A failed call other than
 * close does nothing before it fails.
 *
 * Only calls that reach the C library through its exported names are seen: the library's own
 * internal calls (fclose() closing its descriptor, for one) are not. The counters live in the tally
 * file's shared mapping, so threads and forked children count as one run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum family { F_WRITE, F_FSYNC, F_FTRUNCATE, F_FALLOCATE, F_CLOSE, F_RENAME, F_LINK, F_TMPFILE, F_COUNT };
static const char* const family_names[F_COUNT] = {"write", "fsync",  "ftruncate", "fallocate",
                                                  "close", "rename", "link",      "tmpfile"};

/* What the failed call of a descriptor family was made on, taken before the call: the tests
 * judge by it whether the failure hit an output's data before the output took its name. */
enum fired_kind { ON_OTHER = 0, ON_FILE = 1, ON_FOLDER = 2 };
struct fired_call {
    long long kind;      /* enum fired_kind; ON_OTHER for the path families */
    long long writable;  /* 1 when the descriptor was open for writing */
    char path[256];      /* where /proc/self/fd led: " (deleted)" ends a name the file lost */
};

/* The tally file's layout, read by the tests: one little-endian 64-bit counter for each family
 * in the order above, one 64-bit word that is 1 once the chosen call has failed, then a struct
 * fired_call (two 64-bit words and 256 bytes of path, NUL-padded). */
struct tally {
    _Atomic long long calls[F_COUNT];
    _Atomic long long fired;
    struct fired_call hit;
};

static struct tally private_tally;
static struct tally* tally = &private_tally;
static int chosen = -1;
static long long fail_at;
static int fail_errno = EIO;
static int no_unnamed_files;
static int without_links, without_proc;
static const char* slow_under;
static long slow_ms;

static _Atomic int init_state; /* 0 not yet, 1 under way, 2 done */

#define REAL(name) static __typeof__(name)* real_##name
REAL(write);
REAL(pwrite);
REAL(pwrite64);
REAL(writev);
REAL(pwritev);
REAL(pwritev64);
REAL(fsync);
REAL(fdatasync);
REAL(ftruncate);
REAL(ftruncate64);
REAL(fallocate);
REAL(fallocate64);
REAL(posix_fallocate);
REAL(posix_fallocate64);
REAL(close);
REAL(rename);
REAL(renameat);
REAL(renameat2);
REAL(link);
REAL(linkat);
REAL(open);
REAL(open64);
REAL(openat);
REAL(openat64);
REAL(access);

/* Copied through memcpy: ISO C has no cast from an object pointer to a function pointer. */
#define RESOLVE(name)                              \
    do {                                           \
        void* found = dlsym(RTLD_NEXT, #name);     \
        memcpy(&real_##name, &found, sizeof found); \
    } while (0)

static void map_tally(const char* path) {
    /* Raw system calls: the wrappers above must not count the shim's own work. */
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) == 0 && st.st_size < (off_t)sizeof(struct tally)) {
        syscall(SYS_ftruncate, fd, (long)sizeof(struct tally));
    }
    void* shared = mmap(NULL, sizeof(struct tally), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (shared != MAP_FAILED) tally = shared;
}

static void initialise(void) {
    RESOLVE(write);
    RESOLVE(pwrite);
    RESOLVE(pwrite64);
    RESOLVE(writev);
    RESOLVE(pwritev);
    RESOLVE(pwritev64);
    RESOLVE(fsync);
    RESOLVE(fdatasync);
    RESOLVE(ftruncate);
    RESOLVE(ftruncate64);
    RESOLVE(fallocate);
    RESOLVE(fallocate64);
    RESOLVE(posix_fallocate);
    RESOLVE(posix_fallocate64);
    RESOLVE(close);
    RESOLVE(rename);
    RESOLVE(renameat);
    RESOLVE(renameat2);
    RESOLVE(link);
    RESOLVE(linkat);
    RESOLVE(open);
    RESOLVE(open64);
    RESOLVE(openat);
    RESOLVE(openat64);
    RESOLVE(access);

    const char* family = getenv("FAILING_CALLS_FAMILY");
    for (int i = 0; family != NULL && i < F_COUNT; ++i) {
        if (strcmp(family, family_names[i]) == 0) chosen = i;
    }
    const char* at = getenv("FAILING_CALLS_AT");
    fail_at = at != NULL ? atoll(at) : 0;
    const char* error = getenv("FAILING_CALLS_ERRNO");
    if (error != NULL && strcmp(error, "ENOSPC") == 0) fail_errno = ENOSPC;
    if (error != NULL && strcmp(error, "EOPNOTSUPP") == 0) fail_errno = EOPNOTSUPP;
    const char* no_unnamed = getenv("FAILING_CALLS_NO_UNNAMED");
    no_unnamed_files = no_unnamed != NULL && strcmp(no_unnamed, "1") == 0;
    const char* without = getenv("FAILING_CALLS_WITHOUT");
    without_links = without != NULL && strcmp(without, "links") == 0;
    without_proc = without != NULL && strcmp(without, "proc") == 0;
    slow_under = getenv("FAILING_CALLS_SLOW_UNDER");
    const char* slow = getenv("FAILING_CALLS_SLOW_MS");
    slow_ms = slow != NULL ? atol(slow) : 0;
    const char* path = getenv("FAILING_CALLS_TALLY");
    if (path != NULL && *path != '\0') map_tally(path);
}

static void ensure_initialised(void) {
    int state = atomic_load_explicit(&init_state, memory_order_acquire);
    if (state == 2) return;
    int expected = 0;
    if (atomic_compare_exchange_strong(&init_state, &expected, 1)) {
        initialise();
        atomic_store_explicit(&init_state, 2, memory_order_release);
        return;
    }
    while (atomic_load_explicit(&init_state, memory_order_acquire) != 2) sched_yield();
}

__attribute__((constructor)) static void initialise_at_load(void) { ensure_initialised(); }

/* Counts one call of `f`; true when this is the call to fail. */
static int this_call_fails(enum family f) {
    long long number = atomic_fetch_add(&tally->calls[f], 1) + 1;
    if ((int)f != chosen || number != fail_at) return 0;
    atomic_store(&tally->fired, 1);
    return 1;
}

static int is_file_or_folder(int fd) {
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0) return 0;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

/* Notes what the failing call was made on, while the descriptor is still open. */
static void note_target(int fd) {
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0) return;
    struct fired_call* hit = &tally->hit;
    hit->kind = S_ISDIR(st.st_mode) ? ON_FOLDER : ON_FILE;
    long flags = syscall(SYS_fcntl, fd, F_GETFL);
    hit->writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    memset(hit->path, 0, sizeof hit->path);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, hit->path, sizeof hit->path - 1);
    if (n < 0) hit->path[0] = '\0';
}

static int fd_call_fails(enum family f, int fd) {
    ensure_initialised();
    if (!is_file_or_folder(fd) || !this_call_fails(f)) return 0;
    note_target(fd);
    return 1;
}

static int path_call_fails(enum family f) {
    ensure_initialised();
    return this_call_fails(f);
}

/* A link or rename to a name under FAILING_CALLS_SLOW_UNDER takes its time first. */
static void slow_down(const char* to) {
    ensure_initialised();
    if (slow_ms <= 0 || slow_under == NULL || *slow_under == '\0' || to == NULL) return;
    if (strncmp(to, slow_under, strlen(slow_under)) != 0) return;
    struct timespec pause = {slow_ms / 1000, (slow_ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

#define FAIL(value) \
    do {            \
        errno = fail_errno; \
        return value;       \
    } while (0)

ssize_t write(int fd, const void* data, size_t size) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_write(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_pwrite(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_pwrite64(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_writev(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_pwritev(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    if (fd_call_fails(F_WRITE, fd)) FAIL(-1);
    return real_pwritev64(fd, iov, count, offset);
}

int fsync(int fd) {
    if (fd_call_fails(F_FSYNC, fd)) FAIL(-1);
    return real_fsync(fd);
}

int fdatasync(int fd) {
    if (fd_call_fails(F_FSYNC, fd)) FAIL(-1);
    return real_fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
    if (fd_call_fails(F_FTRUNCATE, fd)) FAIL(-1);
    return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (fd_call_fails(F_FTRUNCATE, fd)) FAIL(-1);
    return real_ftruncate64(fd, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (fd_call_fails(F_FALLOCATE, fd)) FAIL(-1);
    return real_fallocate(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    if (fd_call_fails(F_FALLOCATE, fd)) FAIL(-1);
    return real_fallocate64(fd, mode, offset, length);
}

/* These two answer with the error number instead of setting errno. */
int posix_fallocate(int fd, off_t offset, off_t length) {
    if (fd_call_fails(F_FALLOCATE, fd)) return fail_errno;
    return real_posix_fallocate(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    if (fd_call_fails(F_FALLOCATE, fd)) return fail_errno;
    return real_posix_fallocate64(fd, offset, length);
}

int close(int fd) {
    if (fd_call_fails(F_CLOSE, fd)) {
        real_close(fd);
        FAIL(-1);
    }
    return real_close(fd);
}

int rename(const char* from, const char* to) {
    slow_down(to);
    if (path_call_fails(F_RENAME)) FAIL(-1);
    return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    slow_down(to);
    if (path_call_fails(F_RENAME)) FAIL(-1);
    return real_renameat(from_dir, from, to_dir, to);
}

/* A refusal of what the file system or kernel lacks (FAILING_CALLS_WITHOUT). */
#define REFUSE(error, value) \
    do {                     \
        errno = (error);     \
        return value;        \
    } while (0)

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    ensure_initialised();
    if (without_links && (flags & RENAME_NOREPLACE) != 0) REFUSE(EINVAL, -1);
    slow_down(to);
    if (path_call_fails(F_RENAME)) FAIL(-1);
    return real_renameat2(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    ensure_initialised();
    if (without_links) REFUSE(EPERM, -1);
    slow_down(to);
    if (path_call_fails(F_LINK)) FAIL(-1);
    return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    ensure_initialised();
    if (without_links) REFUSE(EPERM, -1);
    if (without_proc && ((flags & AT_EMPTY_PATH) != 0 || strncmp(from, "/proc/", 6) == 0)) REFUSE(ENOENT, -1);
    slow_down(to);
    if (path_call_fails(F_LINK)) FAIL(-1);
    return real_linkat(from_dir, from, to_dir, to, flags);
}

/* O_TMPFILE carries O_DIRECTORY's bit: test the whole mask. The error an open fails with, or 0. */
static int tmpfile_open_error(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
    ensure_initialised();
    if (no_unnamed_files || without_links) return EOPNOTSUPP;
    return path_call_fails(F_TMPFILE) ? fail_errno : 0;
}

static mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* The body of each open wrapper: reads the mode when the flags say one was passed, then opens. */
#define OPEN_WITH_MODE(flags, call)               \
    va_list args;                                 \
    va_start(args, flags);                        \
    mode_t mode = mode_argument(flags, args);     \
    va_end(args);                                 \
    int error = tmpfile_open_error(flags);        \
    if (error != 0) {                             \
        errno = error;                            \
        return -1;                                \
    }                                             \
    return call

int open(const char* path, int flags, ...) { OPEN_WITH_MODE(flags, real_open(path, flags, mode)); }

int open64(const char* path, int flags, ...) { OPEN_WITH_MODE(flags, real_open64(path, flags, mode)); }

int openat(int dir, const char* path, int flags, ...) { OPEN_WITH_MODE(flags, real_openat(dir, path, flags, mode)); }

int openat64(int dir, const char* path, int flags, ...) {
    OPEN_WITH_MODE(flags, real_openat64(dir, path, flags, mode));
}

/* Without /proc, the paths below it are not there. */
int access(const char* path, int how) {
    ensure_initialised();
    if (without_proc && strncmp(path, "/proc/", 6) == 0) REFUSE(ENOENT, -1);
    return real_access(path, how);
}
