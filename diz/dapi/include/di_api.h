/* libdomtables: publishes the DIZ daemon's domain tables. A table file is written under
 * a temporary name, and the daemon (subsystem "ztdiz") is asked through the system
 * resource controller to load it and put it in place; with the daemon stopped the
 * library renames it itself.
 *
 * Every function returns 0 on success (the calling thread's current error is then "no
 * error") or one of the DI_ codes below, whose error object (catalog "zt_diz.cat", set 5)
 * is then the calling thread's current error (cu_error.h; read it with cu_get_error_1).
 *
 * Calling order: di_init_table_1; any number of entry calls of one kind, or one dump
 * call; di_refresh_table_1 once (not for a dump); di_free_table_1 always, also after an
 * error. A process holds one handle at a time; its calls may come from several threads,
 * but a call made while another runs on the handle gets DI_TABLE_BUSY. The table file
 * stays locked (a write lock on its first byte) from the first entry or dump call until
 * the handle is freed. Strings and arrays passed in are copied; nothing is kept. */
#ifndef DI_API_H
#define DI_API_H

#include <stdio.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    DI_TABLE_NOOP = 0,
    DI_TABLE_SET = 1,     /* the entries given become the whole table */
    DI_TABLE_ADD = 2,     /* the entries are added */
    DI_TABLE_DELETE = 4,  /* the entries named by their key are removed */
    DI_TABLE_MODIFY = 8,  /* the entries named by their key are replaced */
    DI_TABLE_DUMP = 16    /* the current table is printed */
} di_table_op_t;

/* The process's one table handle (opaque). */
typedef struct di_table_record *di_table_handle_t;

/* Return codes (the message index in set 5 in brackets). */
enum {
    DI_OK = 0,
    DI_INTERNAL_ERROR = 1,       /* [1] lock, memory, system call, damaged file, answer; see di_log */
    DI_INVALID_OPERATION = 2,    /* [3] */
    DI_TABLE_BUSY = 3,           /* [4] second handle, handle busy, file locked by another process */
    DI_INVALID_HANDLE = 4,       /* [2] */
    DI_NOT_DISTINGUISHED = 5,    /* [28] the daemon answered 5 */
    DI_WRONG_TABLE_TYPE = 6,     /* [9] */
    DI_TABLE_UNUSABLE = 7,       /* [18] a prior error spoiled the update */
    DI_NO_ENTRIES = 8,           /* [19] refresh without entries: callers take it as success */
    DI_NO_KEY_TOKEN = 9,         /* [10] */
    DI_NO_NAME = 10,             /* [11] */
    DI_NO_IP_ADDRESS = 11,       /* [12] */
    DI_BAD_IP_ADDRESS = 12,      /* [13] insert: the text */
    DI_DUP_NODE_ID = 13,         /* [14] */
    DI_DUP_KEY_TOKEN = 14,       /* [15] */
    DI_DUP_NODE_NAME = 15,       /* [16] */
    DI_DUP_IP_ADDRESS = 16,      /* [17] */
    DI_DUP_GROUP_NAME = 17,      /* [23] */
    DI_NO_GROUP_NAME = 18,       /* [24] */
    DI_REFRESH_DONE = 19,        /* [20] */
    DI_KEY_NOT_FOUND = 20,       /* [22] */
    DI_DAEMON_BUSY = 21,         /* [26] the daemon answered 2 */
    DI_DAEMON_NOT_RESPONDING = 22 /* [27] the controller timed out */
};

/* Opens the process's handle for one operation (exactly one of 1, 2, 4, 8, 16; else 2);
 * 3 while another handle is open. *handle is set only on success. */
ZT_EXPORT int di_init_table_1(di_table_op_t operation, di_table_handle_t *handle);

/* One managed node (table /var/zt/cfg/ztdiz.mntbl): its node ID (the key), key token,
 * names and IPv4 addresses (dotted quads as inet_aton reads them). The first entry or
 * dump call fixes the handle's kind and opens and locks the table file. Under
 * DI_TABLE_DELETE only the key is read. Argument errors (2, 6, 7, 9-12, 19, and 20 under
 * delete) leave the handle usable; any other failure makes it unusable (7 after). */
ZT_EXPORT int di_mn_table_entry_1(di_table_handle_t handle, zt_uint64_t node_id, const char *key_token,
                                  const char **node_names, zt_uint32_t name_count, const char **ip_addresses,
                                  zt_uint32_t address_count);
/* One node group (/var/zt/cfg/ztdiz.ngntbl): its name (the key) and members (may be none;
 * unique within the group). */
ZT_EXPORT int di_ngn_table_entry_1(di_table_handle_t handle, const char *group_name, const char **member_names,
                                   zt_uint32_t member_count);
/* One management control point (/var/zt/cfg/ztdiz.mcptbl). */
ZT_EXPORT int di_mcp_table_entry_1(di_table_handle_t handle, zt_uint64_t node_id, const char *key_token,
                                   const char *managed_node_name, const char **ip_addresses,
                                   zt_uint32_t address_count);
/* One peer domain node (/var/zt/<cluster id>/cfg/ztdiz.srcntbl); the node number is kept
 * in 16 bits. */
ZT_EXPORT int di_srcn_table_entry_1(di_table_handle_t handle, zt_uint64_t node_id, zt_uint32_t node_number,
                                    const char **node_names, zt_uint32_t name_count);

/* Print the current table of the kind to out (a DI_TABLE_DUMP handle), flushed. */
ZT_EXPORT int di_mn_dump_table_1(di_table_handle_t handle, FILE *out);
ZT_EXPORT int di_ngn_dump_table_1(di_table_handle_t handle, FILE *out);
ZT_EXPORT int di_mcp_dump_table_1(di_table_handle_t handle, FILE *out);
ZT_EXPORT int di_srcn_dump_table_1(di_table_handle_t handle, FILE *out);

/* Writes the new table and has it installed; nothing is written when nothing changed.
 * 8 when no entry was given (for delete: none deleted). A failed refresh leaves the
 * installed file as it was. */
ZT_EXPORT int di_refresh_table_1(di_table_handle_t handle);

/* Releases the handle and the table lock (4: not the process's handle; 3: busy). */
ZT_EXPORT int di_free_table_1(di_table_handle_t handle);

/* Creates the domain membership marker /var/zt/cfg/ztdiz.isdd (empty, 0600) and tells
 * the daemon (request 4); succeeds also when the daemon does not run. */
ZT_EXPORT int di_set_dd_1(void);
/* Removes the marker (a missing one is no error) and tells the daemon (request 5). */
ZT_EXPORT int di_unset_dd_1(void);

/* Takes no action; returns 0. Its arguments are not read. */
ZT_EXPORT int di_tune_heartbeat_1(void *, ...);

#ifdef __cplusplus
}
#endif

#endif
