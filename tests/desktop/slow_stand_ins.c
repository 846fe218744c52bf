/* A preload library that slows the writes into an output's hidden stand-in, so that a test can
 * act while an output is half written, as it is for a while with a large file on a slow disk.
 *
 *   SLOW_STAND_INS_UNDER  only stand-ins (names ending ".part") whose path starts with this
 *   SLOW_STAND_INS_RATE   bytes a second (default 4 MiB)
 *
 * Every other write passes at full speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

/* The next definition of `name` (the C library's), copied as ISO C allows. */
static void* next_definition(const char* name, void* target, size_t size) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(target, &found, size);
    return found;
}

static int is_slowed(int fd) {
    const char* under = getenv("SLOW_STAND_INS_UNDER");
    if (under == NULL || *under == '\0') return 0;
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[32], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    size_t length = (size_t)n;
    return strncmp(path, under, strlen(under)) == 0 && length > 5 && strcmp(path + length - 5, ".part") == 0;
}

static void pace(int fd, size_t size) {
    if (size == 0 || !is_slowed(fd)) return;
    const char* rate_text = getenv("SLOW_STAND_INS_RATE");
    double rate = rate_text != NULL ? atof(rate_text) : 0;
    if (rate <= 0) rate = 4.0 * 1024 * 1024;
    double seconds = (double)size / rate;
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

ssize_t write(int fd, const void* data, size_t size) {
    static write_fn real;
    if (real == NULL) next_definition("write", &real, sizeof real);
    pace(fd, size);
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static pwrite_fn real;
    if (real == NULL) next_definition("pwrite", &real, sizeof real);
    pace(fd, size);
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    static pwrite_fn real;
    if (real == NULL) next_definition("pwrite64", &real, sizeof real);
    pace(fd, size);
    return real(fd, data, size, offset);
}
