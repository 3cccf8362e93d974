/* The trusted host list in memory: the file read into a list sorted by host name, the
 * union, intersection and difference of two lists, and a test whether the file changed.
 *
 * A list is a chain of entries owned by it (names and tokens included), sorted by host
 * name in byte order (strcmp); an entry whose name equals another's comes after it. The
 * host name is UTF-8 as the file stores it, the token a host identifier token
 * (ztsec_has.h). An empty list is a null pointer.
 *
 * Every routine returns 0 or a status code of ztsec_types.h and, when it is not 0,
 * leaves an error object of catalog "zthas.cat" (set 1) as the thread's current error:
 * bad arguments are 4 with 2650-951.
 */
#ifndef ZT_THL_LISTS_H
#define ZT_THL_LISTS_H

#include <time.h>

#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sec_thl_list_s {
    char *thl_host_name;
    sec_buffer_desc thl_host_token;
    struct sec_thl_list_s *thl_next;
    struct sec_thl_list_s *thl_prev;
} sec_thl_list_t;

#define SEC_THL_UNION 0
#define SEC_THL_INTERSECTION 1
#define SEC_THL_DIFFERENCE 2

/* Reads the active entries of the trusted host list file (ZTSEC_TESTING_THL_FILE or the
 * default) under the shared lock into a new sorted list (*list; null when the file holds
 * none). Errors of the file routines as theirs (21 missing or corrupted, 12 denied, 30
 * lock). */
int sec_get_thl_list(sec_thl_list_t **list);

/* Frees a list (its tokens wiped); null is accepted. Always 0. */
int sec_release_thl_list(sec_thl_list_t *list);

/* A new sorted list from A and B (either may be empty), leaving out every entry named
 * "localhost": operation 0 every entry of A, then those of B whose host is not in the
 * result yet; 1 the entries of A whose host B holds with the same token; 2 the entries of
 * A whose host B lacks, then those of B whose host A lacks. A host that both lists hold
 * with different tokens is 16 with 2650-993. Each list is walked once. On failure
 * *result is null. */
int sec_merge_thl_lists(const sec_thl_list_t *a, const sec_thl_list_t *b, int operation,
                        sec_thl_list_t **result);

/* *modified 1 and *when the file's modification time when the file changed after *when
 * (0: never seen), else *modified 0. A *when in the future is 4; a file that cannot be
 * examined 21 (missing), 12 (denied), 6 or 23. */
int sec_is_thl_modified(time_t *when, int *modified);

#ifdef __cplusplus
}
#endif

#endif /* ZT_THL_LISTS_H */
