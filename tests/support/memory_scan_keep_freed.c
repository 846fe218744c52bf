// Preloaded into a program whose memory is searched for secrets at exit: an allocator that
// never reuses nor gives back a freed block, so every copy the program freed unwiped is still
// in its memory at the end, whatever order its threads happened to allocate in. (The system's
// allocator hands freed blocks out again at once, and unmaps large ones: whether a copy
// survived to the scan was chance.) Blocks are handed out in order from mappings of
// kChunkSize; each carries its size in front, for realloc and malloc_usable_size. A large
// block has a mapping of its own, unmapped when it is freed, as the system's allocator does:
// what is unmapped is gone from the process, and the dump stays small.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { kHeader = 16 };
static const size_t kChunkSize = (size_t)16 << 20;
static const size_t kLargeBlock = (size_t)128 << 10;

static atomic_flag lock = ATOMIC_FLAG_INIT;
static char* chunk_next;  // the next free byte of the current chunk
static char* chunk_end;

static size_t round_up(size_t value, size_t to) { return (value + to - 1) / to * to; }

static void* map(size_t size) {
    void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

// A block of `size` bytes aligned to `align` (a power of two, at least 16).
static void* take(size_t size, size_t align) {
    if (size > ((size_t)1 << 40)) {
        errno = ENOMEM;
        return NULL;
    }
    const size_t need = round_up(kHeader + size + align, 16);
    size_t mapped = 0;  // the length of a large block's own mapping
    char* start;
    if (need > kLargeBlock && align <= 4096) {
        mapped = round_up(need, 4096);
        start = map(mapped);
    } else {
        while (atomic_flag_test_and_set_explicit(&lock, memory_order_acquire)) {
        }
        if (chunk_next == NULL || (size_t)(chunk_end - chunk_next) < need) {
            chunk_next = map(kChunkSize);
            chunk_end = chunk_next ? chunk_next + kChunkSize : NULL;
        }
        start = chunk_next;
        if (start) chunk_next += need;
        atomic_flag_clear_explicit(&lock, memory_order_release);
    }
    if (start == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    char* block = (char*)round_up((uintptr_t)start + kHeader, align);
    memcpy(block - kHeader, &size, sizeof size);
    memcpy(block - kHeader + sizeof size, &mapped, sizeof mapped);
    return block;
}

static size_t size_of(const void* block) {
    size_t size;
    memcpy(&size, (const char*)block - kHeader, sizeof size);
    return size;
}

void* malloc(size_t size) { return take(size, 16); }

void free(void* block) {
    if (block == NULL) return;
    size_t mapped;
    memcpy(&mapped, (const char*)block - kHeader + sizeof(size_t), sizeof mapped);
    if (mapped) munmap((void*)(((uintptr_t)block - kHeader) & ~(uintptr_t)4095), mapped);
}

void cfree(void* block) { free(block); }

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return take(count * size, 16);  // fresh mappings read as zero, and nothing is reused
}

void* realloc(void* block, size_t size) {
    if (block == NULL) return malloc(size);
    void* moved = malloc(size);
    if (moved == NULL) return NULL;
    const size_t old = size_of(block);
    memcpy(moved, block, old < size ? old : size);
    return moved;
}

void* reallocarray(void* block, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(block, count * size);
}

static size_t alignment_of(size_t align) { return align < 16 ? 16 : align; }

void* memalign(size_t align, size_t size) {
    if (align & (align - 1)) {
        errno = EINVAL;
        return NULL;
    }
    return take(size, alignment_of(align));
}

void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }

int posix_memalign(void** out, size_t align, size_t size) {
    if (align % sizeof(void*) != 0 || (align & (align - 1))) return EINVAL;
    void* block = take(size, alignment_of(align));
    if (block == NULL) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(size_t size) { return take(size, 4096); }

void* pvalloc(size_t size) { return take(round_up(size, 4096), 4096); }

size_t malloc_usable_size(void* block) { return block ? size_of(block) : 0; }
