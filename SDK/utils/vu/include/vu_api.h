/* Versioned updates: a set of plain files and registry tables kept identical on every
 * node by recording changes once, shipping them as an update buffer, and applying them
 * everywhere to temporary copies that are then committed (moved into place, new
 * versions written to the version file) or aborted (copies discarded).
 *
 * Versions: an unsigned 64-bit number per object and for the whole set; 0 means never
 * updated; an update makes the upper 32 bits one more than before and the lower 32 bits
 * the time of the update in seconds.
 *
 * Results: every function returns 0 on success (the thread's current error cleared)
 * or one of the error numbers VU_E_* with the thread's current error object set from
 * catalog "zt_vu.cat", set 1 (see cu_error.h for reading it). When a buffer cannot grow
 * the function returns -1 with error object VU_E_NO_MEMORY.
 *
 * Threads: the library takes no locks. Calls on one context must be serialised by the
 * caller; different contexts may be used from different threads. Between apply and
 * commit or abort the caller keeps other writers away from the objects.
 *
 * Byte order: buffers are written and read in the host's byte order; nodes of one
 * domain share it.
 */
#ifndef VU_API_H
#define VU_API_H

#include <zt.h>
#include <sr_api.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef zt_uint64_t vu_version_t;

/* An update context (opaque); NULL is none. */
typedef struct vu_context *vu_handle_t;

#define VU_OBJ_FILE 1  /* a plain file; path_p expands to its path */
#define VU_OBJ_TABLE 2 /* a registry table; path_p expands to its name in the tree */

/* One versioned object. path_p is a printf format expanded with the variable arguments
 * of vu_init_1 (at most 4095 bytes after expansion). ids are unique within a set. */
typedef struct vu_object {
    zt_uint32_t type;
    zt_uint32_t id;
    const char *path_p;
} vu_object_t;

/* Error numbers. */
#define VU_E_TRACE 1          /* trace component registration failed */
#define VU_E_OBJECT 2         /* bad object definition, unknown id or wrong object type */
#define VU_E_NO_MEMORY 3      /* an allocation failed */
#define VU_E_HANDLE 4         /* NULL handle; also: requested version above the local one */
#define VU_E_VERSION_PATH 5   /* version file format NULL, empty or not expandable */
#define VU_E_OPEN 6           /* open() failed */
#define VU_E_STAT 7           /* fstat() failed */
#define VU_E_INCOMPATIBLE 8   /* a stored object with the same id differs in path or type */
#define VU_E_WRITE 9          /* write() or fsync() failed */
#define VU_E_NO_BUFFER 10     /* vu_apply_updates_1 without a buffer */
#define VU_E_RENAME 11        /* rename() failed */
#define VU_E_REGISTRY 12      /* a registry function failed (code, function, table) */
#define VU_E_READ 13          /* read() failed */
#define VU_E_DECODE 14        /* an update buffer could not be decoded */
#define VU_E_CALLBACK 15      /* a callback returned non-zero */
#define VU_E_CALLBACK_ID 16   /* a callback id outside 1..6 */

/* ---- Contexts and the version file ------------------------------------------------ */

/* Creates a context for `count` objects whose versions live in the file named by
 * version_fmt (expanded like every path_p, each expansion starting from the first
 * variable argument). A missing version file, or one shorter than 29 bytes or
 * internally inconsistent, starts a new set with every version 0; a file whose objects
 * differ in number or ids from the definitions is rebuilt (kept versions of the ids
 * that remain). The file is always rewritten through "<path>.tmp" and a rename. When
 * the set was ever updated, copies left behind by an interrupted update are settled:
 * an object present keeps its contents and its copy is removed, a missing object gets
 * its copy moved into place, else its version becomes 0. `tree` serves only that
 * settling. *handle = the context, or NULL on failure (everything released). */
ZT_EXPORT int vu_init_1(vu_object_t *objects, zt_uint32_t count, const char *version_fmt,
                        sr_opaque_handle_t tree, vu_handle_t *handle, ...);
/* Releases the context (NULL: nothing); always 0. Uncommitted applies are forgotten,
 * their copies left for the next vu_init_1 to settle. */
ZT_EXPORT int vu_term_1(vu_handle_t handle);

ZT_EXPORT int vu_get_committed_version_1(vu_handle_t handle, vu_version_t *version);
/* The set version of the update applied and not yet committed or aborted (0: none). */
ZT_EXPORT int vu_get_applied_version_1(vu_handle_t handle, vu_version_t *version);
/* Object queries: VU_E_OBJECT for an id the set does not hold. The path points into
 * the context and stays valid until vu_term_1. */
ZT_EXPORT int vu_get_object_version_1(vu_handle_t handle, zt_uint32_t id, vu_version_t *version);
ZT_EXPORT int vu_get_object_type_1(vu_handle_t handle, zt_uint32_t id, zt_uint32_t *type);
ZT_EXPORT int vu_get_object_path_1(vu_handle_t handle, zt_uint32_t id, char **path);
ZT_EXPORT int vu_get_num_objects_1(vu_handle_t handle, zt_uint32_t *count);
/* The versions buffer (20 + 12n bytes: the committed set version and every object's id
 * and committed version), owned by the context, valid until the next call on it. A
 * peer passes it to its vu_bld_changes_1 to learn what this node lacks. */
ZT_EXPORT int vu_get_versions_1(vu_handle_t handle, void **buffer, zt_uint32_t *length);

/* ---- Recording changes ------------------------------------------------------------- */

/* Each appends one change record for object `id` (VU_E_OBJECT when unknown or of the
 * other type) to the context's recording buffer; `saved` (NULL: none) travels with the
 * change and reaches the callbacks. Values are copied. A change of more than 65535
 * columns or rows, or whose names do not fit 16-bit offsets, or holding structured data
 * nested in structured data, is refused with VU_E_REGISTRY (code SR_INVALID_OP); NULL
 * column names or values with VU_E_REGISTRY (SR_NULL_POINTER). On failure the buffer
 * is as it was. */
ZT_EXPORT int vu_replace_file_1(vu_handle_t handle, zt_uint32_t id, const char *contents_path,
                                zt_structured_data_t *saved);
ZT_EXPORT int vu_add_row_1(vu_handle_t handle, zt_uint32_t id, char **column_names,
                           zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                           zt_structured_data_t *saved);
ZT_EXPORT int vu_set_fields_by_key_1(vu_handle_t handle, zt_uint32_t id, zt_value_t key,
                                     zt_data_type_t key_type, char **column_names,
                                     zt_value_t **values, zt_data_type_t *types,
                                     zt_uint32_t count, zt_structured_data_t *saved);
ZT_EXPORT int vu_set_fields_by_index_1(vu_handle_t handle, zt_uint32_t id, zt_uint32_t row_index,
                                       char **column_names, zt_value_t **values,
                                       zt_data_type_t *types, zt_uint32_t count,
                                       zt_structured_data_t *saved);
/* The selection (NULL: every row) is applied with no arguments: one holding "$" is
 * refused when applied. */
ZT_EXPORT int vu_delete_rows_1(vu_handle_t handle, zt_uint32_t id, const char *selection,
                               zt_structured_data_t *saved);
/* Records the current rows (columns other than the engine's own) of table_name in
 * `tree` as the new contents of object `id`. */
ZT_EXPORT int vu_replace_table_1(vu_handle_t handle, zt_uint32_t id, const char *table_name,
                                 sr_opaque_handle_t tree, zt_structured_data_t *saved);

/* ---- Update buffers ---------------------------------------------------------------- */

/* The pending changes with a freshly written version header: *buffer owned by the
 * context, valid until the next call that records, clears or gets updates; NULL and 0
 * when nothing was recorded. Until vu_clear_updates_1 the same changes are returned. */
ZT_EXPORT int vu_get_updates_1(vu_handle_t handle, void **buffer, zt_uint32_t *length);
/* Forgets the pending changes (those handed out by vu_get_updates_1). */
ZT_EXPORT int vu_clear_updates_1(vu_handle_t handle);
/* A buffer that brings a node with the given versions buffer (NULL: a node that has
 * nothing) to this node's committed versions: the whole current contents of every
 * object newer here. NULL and 0 when the set versions are equal or nothing is newer;
 * VU_E_HANDLE (message 2641-215) when the requested set version is above ours. The
 * buffer is malloc'd: release it with free(). */
ZT_EXPORT int vu_bld_changes_1(vu_handle_t handle, const void *versions, sr_opaque_handle_t tree,
                               void **buffer, zt_uint32_t *length);

/* ---- Callbacks, apply, commit, abort ----------------------------------------------- */

/* Callback ids: which kind of change each follows. */
#define VU_CB_REPLACE_FILE 1
#define VU_CB_ADD_ROW 2
#define VU_CB_SET_ROW_KEY 3
#define VU_CB_SET_ROW_INDEX 4
#define VU_CB_DELETE_ROWS 5
#define VU_CB_REPLACE_TABLE 6

/* Every callback returns 0 for success; arg is the user argument given with it. Names,
 * values and texts point into the applied buffer or the context and are valid only
 * during the call. */
typedef int (*vu_rep_file_cb_t)(void *arg, const char *path, const void *contents,
                                zt_uint32_t size, zt_structured_data_t *saved);
typedef int (*vu_add_row_cb_t)(void *arg, const char *table, char **column_names,
                               zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                               zt_structured_data_t *saved);
typedef int (*vu_set_row_key_cb_t)(void *arg, const char *table, zt_value_t key,
                                   zt_data_type_t key_type, char **column_names,
                                   zt_value_t **values, zt_data_type_t *types,
                                   zt_uint32_t count, zt_structured_data_t *saved);
typedef int (*vu_set_row_index_cb_t)(void *arg, const char *table, zt_uint32_t row_index,
                                     char **column_names, zt_value_t **values,
                                     zt_data_type_t *types, zt_uint32_t count,
                                     zt_structured_data_t *saved);
typedef int (*vu_del_row_cb_t)(void *arg, const char *table, const char *selection,
                               zt_structured_data_t *saved);
/* Apply of a replaced table: the open handle of its temporary table. */
typedef int (*vu_apply_rep_table_cb_t)(void *arg, sr_opaque_handle_t temporary_table,
                                       zt_structured_data_t *saved);
/* Commit and abort of a replaced table. */
typedef int (*vu_rep_table_cb_t)(void *arg, const char *table, zt_structured_data_t *saved);

/* The type the callback functions travel as through the variable arguments below:
 * cast each function to it. */
typedef void (*vu_callback_t)(void);

/* Install `count` triples (int id, vu_callback_t function or NULL for none, void *arg)
 * in order. An id outside 1..6 gives VU_E_CALLBACK_ID: the triples before it stay
 * installed, the rest are ignored. */
ZT_EXPORT int vu_set_apply_callbacks_1(vu_handle_t handle, zt_uint32_t count, ...);
ZT_EXPORT int vu_set_commit_callbacks_1(vu_handle_t handle, zt_uint32_t count, ...);
ZT_EXPORT int vu_set_abort_callbacks_1(vu_handle_t handle, zt_uint32_t count, ...);

/* Applies an update buffer (of vu_get_updates_1 or vu_bld_changes_1) to temporary
 * copies: "<path>.tmp" for files, "<name>__tmp" in `tree` for tables, calling the apply
 * callbacks. The whole buffer is checked first: a record shorter than 16 bytes, past
 * the buffer's total length or with a part outside itself gives VU_E_DECODE with
 * nothing done. Any failure discards the copies. The buffer must stay unchanged and
 * alive until commit or abort. */
ZT_EXPORT int vu_apply_updates_1(vu_handle_t handle, void *buffer, sr_opaque_handle_t tree);
/* Moves the applied copies into place (a file's copy is synced when apply writes it,
 * its directory after the move), writes
 * the new versions to the version file, then calls the commit callbacks. Nothing
 * applied: 0. A version file that cannot be written gives VU_E_WRITE even when a commit
 * callback fails after it. The context is idle afterwards, whatever the outcome. */
ZT_EXPORT int vu_commit_updates_1(vu_handle_t handle, sr_opaque_handle_t tree);
/* Calls the abort callbacks and discards the applied copies; the objects stay. */
ZT_EXPORT int vu_abort_updates_1(vu_handle_t handle, sr_opaque_handle_t tree);

/* The message set's default texts (entry 0 reserved), and the trace component. */
#define VU_MSG_CATALOG "zt_vu.cat"
#define VU_MSG_COUNT 20
ZT_EXPORT extern const char *const cu_mesgtbl_vu_msg_set[VU_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_vu_msg_set[];
ZT_EXPORT extern unsigned char vu_detail[2]; /* levels of "Errors" and "Info" */
ZT_EXPORT extern const char vu_comp[];      /* "_VUA" */

#ifdef __cplusplus
}
#endif

#endif /* VU_API_H */
