/*
 * Gives curl allocators that overwrite each block's contents before the heap gets it back, on free
 * and on realloc alike.
 */
#include "api/wiping_curl_memory.hpp"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "utils/secret.hpp"

namespace brenik::api {
namespace {

void wiping_free(void* block) {
    if (block == nullptr) return;
    // The usable size can exceed the size requested, so bytes past the request are wiped too.
    wipe_memory(block, malloc_usable_size(block));
    std::free(block);
}

// Always moves, so that the old block is wiped rather than left behind by a growing realloc.
void* wiping_realloc(void* block, std::size_t size) {
    if (block == nullptr) return std::malloc(size);
    // Size 0 still gets one byte, so null means failure alone; the old block then stays valid.
    void* moved = std::malloc(size == 0 ? 1 : size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    wiping_free(block);
    return moved;
}

char* wiping_strdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

void init_curl_with_wiping_memory() {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wiping_free, wiping_realloc, wiping_strdup, std::calloc);
}

}  // namespace brenik::api
