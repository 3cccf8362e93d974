/* Cluster and node identity: which cluster this node belongs to (its id, name and node
 * number), the cluster's registry servers, the library version, and the node's
 * permanent 64-bit node id.
 *
 * The cluster facts come from small text files under /var/zt (the current cluster's
 * directory is named by ZT_CLUSTER_NAME or /var/zt/cfg/current_cluster). The node id is
 * kept twice, in /etc/zt_node_id and /var/zt/cfg/zt_node_id, under a record lock on
 * /var/zt/lck/node_id.lock; a lost copy is rewritten from the other one.
 *
 * Every function returns an error number, 0 on success, and leaves the matching error
 * object (cu_error.h) current for the calling thread: success clears it, except in
 * cu_get_cluster_ID_1, which leaves the current error alone when it succeeds.
 * All functions may be called from any thread. A thread that is inside a node id
 * function must not call another one from a signal handler (the node id lock is not
 * reentrant).
 */
#ifndef CU_CLUSTER_H
#define CU_CLUSTER_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers of the cluster functions (their error objects carry no catalog
 * message, only a default text). */
#define CU_EFAILURE 1     /* a file is missing or does not parse, or memory ran out */
#define CU_EINVALIDNAME 2 /* no such cluster, or its node definition file cannot be read */

/* Error numbers of the node id functions (catalog "zt_cu.cat", set 1). */
#define CU_ENODEID_GENERATE 25 /* message 34: no node id could be drawn */
#define CU_ENODEID_EXISTS 26   /* message 35: the node already has a node id */
#define CU_ENODEID_MISSING 27  /* message 36: the node has no node id */
#define CU_ENODEID_DISAGREE 28 /* message 37: the two copies hold different ids */
#define CU_ENODEID_FILE 29     /* messages 38-40: a file operation failed, or bad content */

typedef char cu_cluster_id_t[64];   /* at most 63 characters and a NUL */
typedef char cu_cluster_name_t[64]; /* at most 63 characters and a NUL */
typedef char cu_ip_addr_t[64];      /* at most 63 characters and a NUL */

/* The identity of the current cluster: 132 bytes. */
typedef struct cu_cluster_info {
    cu_cluster_id_t cu_cluster_ID;
    cu_cluster_name_t cu_cluster_name;
    zt_int32_t cu_node_number;
} cu_cluster_info_t;

/* One registry server: 68 bytes. */
typedef struct cu_registry_server_address {
    cu_ip_addr_t cu_ip_address;
    zt_int32_t cu_port_number;
} cu_registry_server_address_t;

typedef struct cu_registry_server_list {
    zt_int32_t cu_list_size;
    cu_registry_server_address_t *cu_server_list; /* cu_list_size entries, malloc'd */
} cu_registry_server_list_t;

/* Version, release, modification level and fix level of the library. */
typedef struct cu_vrmf {
    zt_uint16_t version;
    zt_uint16_t release;
    zt_uint16_t modlevel;
    zt_uint16_t fixlevel;
} cu_vrmf_t;

/* The node id files and the lock file that serialises their readers and writers. */
ZT_EXPORT extern const char cu_node_id_file_primary[]; /* "/etc/zt_node_id" */
ZT_EXPORT extern const char cu_node_id_file_scndary[]; /* "/var/zt/cfg/zt_node_id" */
ZT_EXPORT extern const char cu_node_id_lock_file[];    /* "/var/zt/lck/node_id.lock" */

/* Fills *info with the current cluster's id, name and node number from its
 * nodedef.cfg. When the name is not "IW" and the id contains a '-', the facts are those
 * of the directory "IW" instead. Returns 0, or CU_EFAILURE with *info partly written. */
ZT_EXPORT int cu_get_cluster_info_1(cu_cluster_info_t *info);

/* As cu_get_cluster_info_1, without the "IW" substitution. */
ZT_EXPORT int cu_get_tsgs_cluster_info_1(cu_cluster_info_t *info);

/* Stores in *node_number the node number of cluster directory `cluster` (the current
 * cluster's when null or empty). Returns 0 or CU_EFAILURE (*node_number untouched). */
ZT_EXPORT int cu_get_node_number_1(const char *cluster, int *node_number);

/* Copies the id of the cluster named `name` (from /var/zt/cfg/clusters) into
 * `cluster_id`, a buffer of 64 bytes. Returns 0 without touching the current error;
 * CU_EFAILURE when the file cannot be opened or the id does not fit; CU_EINVALIDNAME
 * when no such cluster is listed (cluster_id is then the empty string). */
ZT_EXPORT int cu_get_cluster_ID_1(const char *name, char *cluster_id);

/* Fills *list with the registry servers of the cluster named `name` (the current
 * cluster when null): one entry per line after the first of its nodedef.cfg. On success
 * cu_server_list is a new zero-filled array (null when cu_list_size is 0) that the caller
 * frees with cu_free_registry_server_list_1. Returns 0, CU_EFAILURE or CU_EINVALIDNAME;
 * after a CU_EFAILURE the list may still hold an array that the caller must free. */
ZT_EXPORT int cu_get_registry_server_list_1(const char *name, cu_registry_server_list_t *list);

/* Frees list->cu_server_list; the fields keep their values. A null list is ignored. */
ZT_EXPORT void cu_free_registry_server_list_1(cu_registry_server_list_t *list);

/* Stores the static version text "2.2.1.10" and record {2, 2, 1, 10} in the outputs that
 * are not null; never free them. Always returns 0. */
ZT_EXPORT int cu_get_version_1(const char **text, const cu_vrmf_t **vrmf);

/* Reads the node id into *node_id. Both copies must agree; a missing copy is rewritten
 * from the other under the exclusive lock. Returns 0, CU_ENODEID_MISSING (neither copy
 * exists), CU_ENODEID_DISAGREE or CU_ENODEID_FILE; *node_id is written only on success. */
ZT_EXPORT int cu_get_node_id_1(zt_uint64_t *node_id);

/* The hardware id: on this platform exactly the node id (cu_get_node_id_1). */
ZT_EXPORT int cu_get_hwid_1(zt_uint64_t *hwid);

/* Draws a new random node id and writes both copies (mode 0660). Without `replace` an
 * existing copy gives CU_ENODEID_EXISTS and nothing changes; with it both copies are
 * replaced. On success the id is stored in *node_id when that is not null. Returns 0,
 * CU_ENODEID_GENERATE, CU_ENODEID_EXISTS or CU_ENODEID_FILE. */
ZT_EXPORT int cu_set_node_id_1(int replace, zt_uint64_t *node_id);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(cu_cluster_info_t) == 132, "cluster info is 132 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(cu_cluster_info_t, cu_cluster_name) == 64, "name at 64");
ZT_STATIC_ASSERT(__builtin_offsetof(cu_cluster_info_t, cu_node_number) == 128, "number at 128");
ZT_STATIC_ASSERT(sizeof(cu_registry_server_address_t) == 68, "server entry is 68 bytes");
ZT_STATIC_ASSERT(sizeof(cu_vrmf_t) == 8, "version record is 8 bytes");

#endif /* CU_CLUSTER_H */
