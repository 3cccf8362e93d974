/* libzt_db: the memory-debug library whose figures a resource manager prints in its
 * long status. This one stands in for a debugging allocator that is not here: it has no
 * allocation statistics and lists no allocations, and it gives a process's memory map
 * from /proc/<pid>/maps sorted into seven region types. All functions may be called
 * from several threads. */
#ifndef ZT_DB_H
#define ZT_DB_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The debugging allocator's figures. */
typedef struct db_malloc_stats {
    size_t db_total_bytes;    /* bytes allocated */
    size_t db_largest_block;  /* the largest block allocated */
    size_t db_blocks_in_use;
    size_t db_total_blocks;
    size_t db_overhead_bytes; /* the allocator's own bytes */
} db_malloc_stats_t;

/* Fills *stats and answers 0, or answers -1 when no debugging allocator keeps figures
 * (always, here); *stats is then zeroed. */
ZT_EXPORT int db_malloc_stats_1(db_malloc_stats_t *stats);

/* The region types of a map, in the order a report lists them. */
typedef enum db_region_type {
    DB_REGION_TEXT = 0,   /* file-backed, executable */
    DB_REGION_DATA,       /* file-backed, private and writable */
    DB_REGION_HEAP,       /* [heap] */
    DB_REGION_STACK,      /* [stack] */
    DB_REGION_SHMEM,      /* shared anonymous, System V segments, /dev/shm files */
    DB_REGION_MAPPED,     /* other file-backed mappings */
    DB_REGION_ANON,       /* private anonymous and the kernel's other named areas */
    DB_REGION_TYPES
} db_region_type_t;

typedef struct db_region {
    uintptr_t db_start;
    uintptr_t db_end;     /* one past the last byte */
    char db_perms[4];     /* as the kernel shows them: "r-xp" */
    const char *db_path;  /* the mapped file or the area's name; "" when none */
} db_region_t;

typedef struct db_memmap {
    size_t db_total;                          /* bytes of every region */
    size_t db_type_total[DB_REGION_TYPES];    /* bytes of each type */
    unsigned int db_count[DB_REGION_TYPES];   /* regions of each type */
    db_region_t *db_regions[DB_REGION_TYPES]; /* db_count[t] regions each, in address order */
} db_memmap_t;

/* The map of process pid (0: the caller's) in *map, which the caller releases with
 * db_free_memmap_1; 0, or -1 with errno (the map unreadable, ENOMEM) and *map null. */
ZT_EXPORT int db_get_memmap_1(pid_t pid, db_memmap_t **map);
/* The same from the text of a maps file (length bytes, not NUL-terminated); lines that
 * are not region lines are passed over. */
ZT_EXPORT int db_parse_memmap_1(const char *text, size_t length, db_memmap_t **map);
ZT_EXPORT void db_free_memmap_1(db_memmap_t *map);
/* The name of a region type ("Text", "Data", "Heap", "Stack", "Shared Memory",
 * "Mapped Files", "Anonymous"); null outside them. */
ZT_EXPORT const char *db_region_type_name_1(int type);

/* Writes one line per allocation larger than threshold bytes through print (the line
 * without a newline, and arg); answers the number of lines. No allocations are kept
 * here: 0. */
ZT_EXPORT int db_print_allocs_1(size_t threshold, int (*print)(const char *line, void *arg), void *arg);

#ifdef __cplusplus
}
#endif

#endif
