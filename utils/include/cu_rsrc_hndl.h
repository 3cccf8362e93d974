/* Resource handles: build, take apart, compare and canonicalise zt_resource_handle_t.
 *
 * The header word (zt.h) holds the class id in bits 0-12, bit 13 "the id holds a node id
 * in id1:id2", bit 14 "fixed resource" (bound to one node), bit 15 always 0 here, and in
 * bits 16-31 the location: the node number of the node holding the resource, 0xFFFF for
 * no particular node (the canonical form). A fixed handle without a node id (bits 14 and
 * 13 reading 1 and 0) depends on its location for its identity; every other handle is
 * identified by class, flags and id alone.
 *
 * None of these functions fails, checks the class id or location, or keeps state; all
 * may be called from any thread. Handles are returned by value; the pointer arguments
 * must point to valid handles.
 */
#ifndef CU_RSRC_HNDL_H
#define CU_RSRC_HNDL_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CU_RSRC_CLASS_MASK 0x1FFFu
#define CU_RSRC_HAS_NODE_ID 0x2000u
#define CU_RSRC_FIXED 0x4000u
#define CU_RSRC_ANY_LOCATION 0xFFFFu

/* Bit 14 of the header: 1 for a fixed resource, else 0. */
ZT_EXPORT int cu_rsrc_is_fixed_1(const zt_resource_handle_t *h);
/* Bit 13 of the header: 1 when id1:id2 hold a node id, else 0. */
ZT_EXPORT int cu_rsrc_hndl_has_node_id_1(const zt_resource_handle_t *h);
/* The location: the upper 16 bits of the header. */
ZT_EXPORT zt_uint16_t cu_get_resource_location_1(const zt_resource_handle_t *h);
/* Stores the low 16 bits of `location` in the upper half of the header. */
ZT_EXPORT void cu_set_resource_location_1(zt_resource_handle_t *h, zt_uint32_t location);
/* id1 * 2^32 + id2. */
ZT_EXPORT zt_uint64_t cu_get_resource_node_id_1(const zt_resource_handle_t *h);
/* Sets id1 to the high and id2 to the low 32 bits of `node_id`. */
ZT_EXPORT void cu_set_resource_node_id_1(zt_resource_handle_t *h, zt_uint64_t node_id);
/* The same value as cu_get_resource_node_id_1. */
ZT_EXPORT zt_uint64_t cu_get_resource_id_1(const zt_resource_handle_t *h);
/* A copy of the 16-byte id. */
ZT_EXPORT zt_resource_id_t cu_get_resource_id_ext_1(const zt_resource_handle_t *h);
/* The class id: header bits 0-12. */
ZT_EXPORT zt_resource_class_id_t cu_get_resource_class_id_1(const zt_resource_handle_t *h);

/* A handle for a 64-bit id: header = the class id's low 13 bits, + 0x4000 when `fixed`
 * is non-zero, + location << 16; id1 = id2 = 0, id3 = the low and id4 = the high 32 bits
 * of `id` (the reverse of the node id order). */
ZT_EXPORT zt_resource_handle_t cu_gen_resource_handle_1(zt_uint64_t id, zt_uint16_t location,
                                                         zt_resource_class_id_t class_id,
                                                         int fixed);
/* cu_mk_resource_handle_1 of the four id words, the class id and the flag; `location` is
 * not used (the result's location is 0xFFFF). */
ZT_EXPORT zt_resource_handle_t cu_gen_resource_handle_ext_1(zt_resource_id_t id,
                                                             zt_uint16_t location,
                                                             zt_resource_class_id_t class_id,
                                                             int fixed);
/* A handle with a node id: header = the class id's low 13 bits + 0x2000, + 0x4000 when
 * `fixed` is non-zero, location 0xFFFF; the four given id words. */
ZT_EXPORT zt_resource_handle_t cu_mk_resource_handle_1(zt_uint32_t id1, zt_uint32_t id2,
                                                        zt_uint32_t id3, zt_uint32_t id4,
                                                        zt_resource_class_id_t class_id,
                                                        int fixed);

/* 1 when a and b name the same resource: equal low header halves and ids, and, when a
 * is fixed without a node id, equal locations. Else 0. */
ZT_EXPORT int cu_rsrcs_are_same_1(const zt_resource_handle_t *a, const zt_resource_handle_t *b);
/* A total order: -1, 0 or 1 by the low header half, then (for fixed handles without a
 * node id) the location, then id1 to id4, all unsigned. 0 exactly when
 * cu_rsrcs_are_same_1 gives 1. */
ZT_EXPORT int cu_rsrc_hndl_cmp_1(const zt_resource_handle_t *a, const zt_resource_handle_t *b);
/* A copy of *h with the location 0xFFFF. */
ZT_EXPORT zt_resource_handle_t cu_get_canon_hndl_1(const zt_resource_handle_t *h);

#ifdef __cplusplus
}
#endif

#endif /* CU_RSRC_HNDL_H */
