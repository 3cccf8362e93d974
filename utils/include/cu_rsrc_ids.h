/* Resource ids: new cluster-unique 16-byte ids (the node id and the time of generation
 * in nanoseconds) and their 22-character text form.
 *
 * Generation is serialised across the threads of a process by a mutex and across the
 * processes of a node by a write lock on /var/zt/lck/ids.lock, and sleeps a microsecond
 * per id inside the lock, so no two ids of one node are equal while the clock does not go
 * back. The functions that return an error number leave the matching error object
 * (cu_error.h) current for the calling thread and clear it on success. All functions may
 * be called from any thread.
 */
#ifndef CU_RSRC_IDS_H
#define CU_RSRC_IDS_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the text form: 22 characters and a NUL. */
#define CU_RSRC_ID_STRING_SIZE 23

/* Prepares generation in this process: creates the lock file when needed and reads the
 * node id (cu_get_node_id_1). Call once before cu_gen_rsrc_ids_1. Returns 0, 1 when the
 * lock file cannot be created, or the node id's error. */
ZT_EXPORT int cu_gen_rsrc_ids_init_1(void);

/* Writes `count` new ids of this node (the node id read by cu_gen_rsrc_ids_init_1) into
 * ids[0..count-1], in increasing order of time. Returns 0, or 1 when the lock file cannot
 * be opened, locked or unlocked; ids written before a failed unlock stay written. */
ZT_EXPORT int cu_gen_rsrc_ids_1(zt_resource_id_t *ids, zt_uint32_t count);

/* The same for the given node id; needs no cu_gen_rsrc_ids_init_1, but the lock file
 * must exist. */
ZT_EXPORT int cu_gen_rsrc_ids_for_specified_node_1(zt_uint64_t node_id, zt_resource_id_t *ids,
                                                   zt_uint32_t count);

/* Writes the text form of `id` into `text` (at least CU_RSRC_ID_STRING_SIZE bytes): the
 * 128-bit number id1:id2:id3:id4 in 22 base-64 digits of
 * "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~_", then a NUL. */
ZT_EXPORT void cu_rsrc_id_to_string_1(zt_resource_id_t id, char *text);

/* Reads the 22 characters of a text form into *id. A character outside the alphabet
 * counts as the digit 0, the first character gives only its low 2 bits, and a shorter
 * text is read up to its NUL, the missing digits counting as 0. */
ZT_EXPORT void cu_rsrc_id_from_string_1(zt_resource_id_t *id, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* CU_RSRC_IDS_H */
