// The allocator that never fails: an allocation failure is an internal error (recorded
// with the size, then the daemon ends), so no caller tests for null.
#include "resmond_mem.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "resmond_log.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_mem");

void *resmond_malloc(size_t size)
{
    void *p = malloc(size != 0 ? size : 1);
    if (p == nullptr)
        LOG_ASSERT(static_cast<uint32_t>(size), 0, "malloc");
    return p;
}

void *resmond_malloc_clear(size_t size)
{
    void *p = calloc(1, size != 0 ? size : 1);
    if (p == nullptr)
        LOG_ASSERT(static_cast<uint32_t>(size), 0, "calloc");
    return p;
}

void *resmond_realloc(void *block, size_t size)
{
    void *p = realloc(block, size != 0 ? size : 1);
    if (p == nullptr)
        LOG_ASSERT(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)), static_cast<uint32_t>(size),
                   "realloc");
    return p;
}

void *resmond_realloc_clear(void *block, size_t new_size, size_t old_size)
{
    char *p = static_cast<char *>(resmond_realloc(block, new_size));
    if (new_size > old_size)
        memset(p + old_size, 0, new_size - old_size);
    return p;
}

namespace {
void *expr_malloc(size_t n) { return resmond_malloc(n); }
void *expr_realloc(void *p, size_t n) { return resmond_realloc(p, n); }
} // namespace

cu_mem_funcs_t resmond_mem_funcs = {expr_malloc, free, expr_realloc};
