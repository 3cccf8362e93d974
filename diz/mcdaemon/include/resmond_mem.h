// The daemon's allocator: it never returns failure. When the system allocator fails the
// daemon records an internal error with the size and ends (with a core file once start-up
// is done); everything it hands out is released with free.
#ifndef RESMOND_MEM_H
#define RESMOND_MEM_H

#include <stddef.h>

#include <cu_expr.h>

void *resmond_malloc(size_t size);
void *resmond_malloc_clear(size_t size);
void *resmond_realloc(void *block, size_t size);
// Zero-fills the bytes from old_size to new_size when the block grows.
void *resmond_realloc_clear(void *block, size_t new_size, size_t old_size);

// The three routines for the expression compiler and evaluator.
extern cu_mem_funcs_t resmond_mem_funcs;

#endif
