/* The registry function interface: plain C functions over the registry storage engine.
 *
 * Trees and tables are reached through 64-bit opaque handles. Every handle handed out
 * is registered by the library: a value that names no live handle (never issued,
 * closed, or destroyed with its tree or its table) is refused with SR_INVALID_HANDLE
 * and never dereferenced; handle values are never reused within a process.
 *
 * Ownership: a tree handle owns the table handles opened or created through it, and
 * closing it closes them. The result table of sr_select belongs to the process-wide
 * registry handle and stays until sr_close_table, even after its tree is closed.
 *
 * Threads: any number of threads may call in at once. The functions that change a tree
 * or a table hold one process-wide mutex for their whole call, which a fork waits for,
 * so a fork never splits a registry change; a child may use the interface at once.
 * No C++ exception leaves this interface: every failure is a return code.
 */
#ifndef SR_API_H
#define SR_API_H

#include <zt.h>
#include <sr_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A tree or table handle; 0 is no handle. */
typedef zt_uint64_t sr_opaque_handle_t;

/* A column definition (name, type, qualifier, default value, structured-data
 * definition, properties). */
typedef sr_column_struct_t sr_column_t;

/* Owners of table locks (the lock functions are not implemented). */
typedef struct sr_owner_list sr_owner_list_t;

/* Return codes (signed 32-bit). The engine reports the same codes; unnamed ones (36 and
 * those listed in sr_types.h) are passed on as they are. SR_TRANSACTION_ABORTED has no
 * value and is not defined. */
#define SR_SUCCESS 0
#define SR_NOT_IMPLEMENTED 1
#define SR_DOWN 20
#define SR_CONNECTION_LOST 21
#define SR_NO_PERMISSION 22
#define SR_NO_PERMISSION_SO 23
#define SR_NO_PERMISSION_TA 24
#define SR_ILLEGAL_OPERATION 25
#define SR_CANNOT_WRITE 26
#define SR_CANNOT_MALLOC 27
#define SR_INVALID_OP 28
#define SR_NULL_PARAMETER 29
#define SR_INVALID_HANDLE 30
#define SR_INVALID_PATHNAME 31
#define SR_INVALID_OPCODE 32
#define SR_NO_CONNECTION 33
#define SR_DUPLICATE_HANDLE 34
#define SR_ACKNOWLEDGE 98
#define SR_INVALID_RETURN_CODE 99
#define SR_CONNECTION_REFUSED 100
#define SR_INVALID_TREE 101
#define SR_NO_SERVER 102
#define SR_NO_TABLE_FIRST 103
#define SR_NO_TABLE_SECOND 104
#define SR_NO_DIRECTORY 200
#define SR_DIRECTORY_NOT_EMPTY 201
#define SR_TRANSIENT_SUBDIRECTORY 202
#define SR_DIRECTORY_EXISTS 203
#define SR_TABLE_EXISTS 204
#define SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT 205
#define SR_INVALID_DIRECTORY 206
#define SR_NULL_POINTER 207
#define SR_INVALID_STORAGE 208
#define SR_INVALID_FORCE 209
#define SR_INVALID_RECURSIVE 210
#define SR_TABLES_LOCKED 211
#define SR_NO_ENTRY 212
#define SR_PERSISTENT_UNDER_TRANSIENT 213
#define SR_ENTRY_EXISTS 214
#define SR_DUPLICATE_ENTRY 300
#define SR_NO_TABLE 400
#define SR_INVALID_TABLE_HANDLE 401
#define SR_DUPLICATE_COLUMN 402
#define SR_OUTSTANDING_USERS 403
#define SR_KEY_EXPECTED 404
#define SR_KEY_NOT_FOUND 405
#define SR_DUPLICATE_KEY 406
#define SR_INVALID_KEY 407
#define SR_INVALID_ROW_INDEX 408
#define SR_ILLEGAL_FOREIGN_KEY 409
#define SR_NO_COLUMN 410
#define SR_NO_DATA 411
#define SR_ILLEGAL_SELECTION_STRING 412
#define SR_UNMATCHING_SEARCH_PARAM 413
#define SR_NO_PARENT 414
#define SR_IS_DELETED 415
#define SR_COL_TYPE_ERROR 416
#define SR_CANNOT_ALTER_KEY 417
#define SR_CANNOT_SET_ROW_CHANGE_FIELD 418
#define SR_INVALID_COLUMN 419
#define SR_ALL_METADATA_INVALID 420
#define SR_INVALID_MODE 421
#define SR_KEY_NOT_ESTABLISHED 422
#define SR_INVALID_OVERWRITE 423
#define SR_LOCK_RELEASED 500
#define SR_COULD_NOT_LOCK 501
#define SR_INVALID_LOCKID 502
#define SR_INVALID_BLOCKING_FLAG 503
#define SR_COULD_NOT_UNLOCK 505
#define SR_OUT_OF_LOCK_SET 506
#define SR_NOT_IN_LOCK_SET 507
#define SR_SE_UNMATCHING_PARENTHESIS 550
#define SR_SE_NO_COLUMN 551
#define SR_SE_INVALID_TYPE_VARIABLE 552
#define SR_SE_INVALID_OPERATOR 554
#define SR_SE_INVALID_COMPARISON 555
#define SR_SE_ILLEGAL_SELECTION_STRING 556
#define SR_SE_EXTRA_CHARS 557
#define SR_SE_NO_VAR_PARAMETER 558
#define SR_SE_UNMATCHING_TYPE_VARIABLE 559
#define SR_SE_COULD_NOT_EVAL 560
#define SR_SE_ILLEGAL_RANGE_LIST 561
#define SR_SE_ILLEGAL_RANGE 562
#define SR_SE_ILLEGAL_COLUMN_NAME 563
#define SR_SE_ILLEGAL_STRING_CONSTANT 564
#define SR_SE_NULL_STRING_CONSTANT 565
#define SR_SE_ILLEGAL_NUMERIC_CONSTANT 566
#define SR_SE_NULL_NUMERIC_CONSTANT 567
#define SR_SE_ILLEGAL_REGEX 568
#define SR_FILE_OPEN_ERROR 600
#define SR_FILE_STAT_ERROR 601
#define SR_FILE_LSEEK_ERROR 602
#define SR_FILE_WRITE_ERROR 603
#define SR_MMAP_ERROR 604
#define SR_UNMAP_ERROR 605
#define SR_INCONSISTENT_FILE_COPIES 606
#define SR_MEMORY_ERROR 607
#define SR_MEMORY_NOT_INITIALIZED 608
#define SR_MEMCPY_ERROR 609
#define SR_MEMORY_SYNC_ERROR 610
#define SR_NOT_ENOUGH_MEMORY 611
#define SR_INVALID_SERVER_RESULT 700
#define SR_NO_SERVER_RESULT 701
#define SR_SOCK_CONNECT_ERROR 800
#define SR_SOCK_CREATE_ERROR 801
#define SR_MUTEX_LOCK_FAILED 802
#define SR_NO_SERVER_LIST 803
#define SR_SERVER_LIST_SIZE_MISMATCH 804
#define SR_SERVER_LIST_MISMATCH 805
#define SR_REPLIC_NO_QUORUM 900
#define SR_REPLIC_LIST_CORRUPTED 901
#define SR_ILLEGAL_NAME 902
#define SR_REPLIC_GENERAL_ERROR 903
#define SR_TOPOLOGY_MISMATCH 904

/* Common rules. Arguments are checked in the order given below; the first failing check
 * decides the code and nothing else happens. A tree or table handle that names no live
 * handle of its kind gives SR_INVALID_HANDLE (30), except in the close functions, which
 * then do nothing and return 0. Names and paths are NUL-terminated; relative paths are
 * taken against the tree's current directory. Values handed out for pointer types are
 * malloc'd and belong to the caller. "Changes" below marks the functions that hold the
 * fork mutex. */

/* ---- Trees ---- */

/* Opens a new, empty tree with mount points, named "0", "1", ... in the order of the
 * calls of the process. Retries and time-out are not used. 0 and *tree_handle set;
 * 207 for a NULL out; on an engine failure its code and *tree_handle = 0. */
ZT_EXPORT int sr_open_tree(sr_opaque_handle_t *tree_handle, zt_uint32_t number_of_retries,
                           zt_uint64_t timeout);
/* Closes the tree and every table handle opened or created through it; always 0. */
ZT_EXPORT int sr_close_tree(sr_opaque_handle_t tree_handle);

/* Mounts a new in-memory tree at directory_name (its parent must exist). 0 or the
 * engine's code (25, 200, 203, 205, ...). */
ZT_EXPORT int sr_mount_transient(sr_opaque_handle_t tree_handle, const char *directory_name);
/* Mounts the persistent tree kept under the file-system directory fs_directory_name at
 * directory_name, creating the tree's files when missing (always, whatever `create`
 * says). 0 or the engine's code. */
ZT_EXPORT int sr_mount_persistent(sr_opaque_handle_t tree_handle, const char *directory_name,
                                  const char *fs_directory_name);
ZT_EXPORT int sr_mount_local(sr_opaque_handle_t tree_handle, const char *directory_name,
                             const char *fs_directory_name);
ZT_EXPORT int sr_mount_local_tree(sr_opaque_handle_t tree_handle, const char *directory_name,
                                  const char *fs_directory_name, int create);
/* Unmounts the tree mounted at directory_name. 31 for NULL; else 0 or the engine's. */
ZT_EXPORT int sr_unmount_directory(sr_opaque_handle_t tree_handle, const char *directory_name);

/* ---- Directories ---- */

/* Changes: creates a directory (force: with every missing parent); storage is not used.
 * 31 for a NULL name. */
ZT_EXPORT int sr_create_directory(sr_opaque_handle_t tree_handle, const char *directory_name,
                                  sr_storage_t storage, int force);
/* Changes: deletes a directory (recursive: with its contents). 31 for a NULL name. */
ZT_EXPORT int sr_delete_directory(sr_opaque_handle_t tree_handle, const char *directory_name,
                                  int recursive);
/* 207 for NULL; 206 for a path with "//" or of 256 bytes or more; else 0. */
ZT_EXPORT int sr_change_current_directory(sr_opaque_handle_t tree_handle,
                                          const char *directory_name);
/* *directory_name = a malloc'd copy of the current directory (free it with free); 0.
 * 207 for a NULL out. */
ZT_EXPORT int sr_get_current_directory(sr_opaque_handle_t tree_handle, char **directory_name);
/* What entry_name is in directory_name: (SR_TABLE or SR_DIRECTORY, SR_PERSISTENT or
 * SR_TRANSIENT), else (SR_UNKNOWN_ENTRY, SR_UNKNOWN_STORAGE). 207 for a NULL directory
 * or out; an engine failure's code leaves the outputs untouched. */
ZT_EXPORT int sr_is_in_directory(sr_opaque_handle_t tree_handle, const char *directory_name,
                                 const char *entry_name, sr_entry_t *entry_type,
                                 sr_storage_t *entry_storage);
/* Lists a directory (recursive: with everything below it): *entries (release with
 * sr_free_directory_list) and *count. 207 for a NULL argument; an engine failure's code
 * leaves the outputs untouched. */
ZT_EXPORT int sr_get_directory_list(sr_opaque_handle_t tree_handle, const char *directory_name,
                                    int recursive, sr_entry_metadata_t **entries,
                                    zt_int32_t *count);
/* Frees a listing of sr_get_directory_list (the names and the array). 207 for NULL. */
ZT_EXPORT int sr_free_directory_list(sr_entry_metadata_t *entries, zt_int32_t count);

/* Changes: move or copy a table or directory within the tree (overwrite: replace an
 * existing target). 31 for a NULL name; else 0 or the engine's code. */
ZT_EXPORT int sr_move_entry(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                            const char *target_entry_name, zt_uint8_t overwrite);
ZT_EXPORT int sr_copy_entry(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                            const char *target_entry_name, zt_uint8_t overwrite);

/* ---- Tables ---- */

/* Opens the table; *result_table_handle = its new handle, 0. 31 for a NULL name, 207
 * for a NULL out, 421 for a mode outside 0..7 (the out untouched); 400 (and out 0) when
 * the table does not exist. The mode is not used further. */
ZT_EXPORT int sr_open_table(sr_opaque_handle_t tree_handle, const char *table_name, int mode,
                            sr_opaque_handle_t *result_table_handle);
/* Closes a table handle (opened, created or a selection's result); always 0. */
ZT_EXPORT int sr_close_table(sr_opaque_handle_t table_handle);
/* Changes: creates a table with `count` columns (one the primary key) and opens it.
 * A NULL name: out (when given) 0 and 31; 207 for a NULL out; an engine failure's code
 * with out 0. */
ZT_EXPORT int sr_create_table(sr_opaque_handle_t tree_handle, const char *table_name,
                              sr_column_t *columns, zt_uint32_t count,
                              sr_opaque_handle_t *result_table_handle);
/* Changes: deletes the table; the handles on it opened through this tree handle are
 * closed. 31 for a NULL name. */
ZT_EXPORT int sr_delete_table(sr_opaque_handle_t tree_handle, const char *table_name);
/* Changes: move or copy the table to target_table_name of the table's tree. 30 for a
 * zero or dead table handle, 31 for a NULL name. */
ZT_EXPORT int sr_move_table(sr_opaque_handle_t table_handle, const char *target_table_name,
                            zt_uint8_t overwrite);
ZT_EXPORT int sr_copy_table(sr_opaque_handle_t table_handle, const char *target_table_name,
                            zt_uint8_t overwrite);
/* Changes: merges the table source_table_name (resolved against the current directory
 * and mounts of the table's tree) into this table: missing columns, rows and differing
 * fields; the source does not change. 30, 31 for a NULL name, 400 when the source
 * cannot be opened or the merge fails by an exception; else the engine's code (a clash
 * is found before the target changes). */
ZT_EXPORT int sr_merge_table(sr_opaque_handle_t table_handle, const char *source_table_name);

/* Changes: column definitions. 30 for a zero or dead table handle. */
ZT_EXPORT int sr_add_columns(sr_opaque_handle_t table_handle, sr_column_t *new_columns,
                             zt_uint32_t count);
ZT_EXPORT int sr_delete_columns(sr_opaque_handle_t table_handle, char **column_names,
                                zt_uint32_t array_count);
/* Changes; 207 for a NULL column name (or new name). */
ZT_EXPORT int sr_change_default_value(sr_opaque_handle_t table_handle, const char *column_name,
                                      zt_value_t new_value, zt_data_type_t type);
ZT_EXPORT int sr_change_column_name(sr_opaque_handle_t table_handle, const char *column_name,
                                    const char *new_name);

/* Changes: adds one row of `count` named values (values[i] points at the value of
 * column_names[i]; types are accepted, the column's own type is used). */
ZT_EXPORT int sr_add_row(sr_opaque_handle_t table_handle, char **column_names,
                         zt_value_t **values, zt_data_type_t *types, zt_uint32_t count);
/* Changes: deletes the rows matching the selection, a format whose $ conversions ($I,
 * $L, $UI, $UL, $D, $F, $S, $B, $RH) take the arguments that follow. */
ZT_EXPORT int sr_delete_rows(sr_opaque_handle_t table_handle, const char *selection_string,
                             ...);
/* *metadata = the table's metadata (release with sr_free_table_metadata); all_metadata:
 * with the column definitions. */
ZT_EXPORT int sr_get_table_metadata(sr_opaque_handle_t table_handle, int all_metadata,
                                    sr_table_metadata_t **metadata);
/* 207 for NULL; else frees it and returns 0. */
ZT_EXPORT int sr_free_table_metadata(sr_table_metadata_t *metadata);
/* A new unnamed table of the chosen columns (NULL or 0: all) of the matching rows
 * (selection NULL: all; its $ conversions as sr_delete_rows'). *result_table_handle =
 * its handle (close it with sr_close_table). A zero or dead table: out (when given) 0
 * and 30; 207 for a NULL out; an engine failure's code with out 0. */
ZT_EXPORT int sr_select(sr_opaque_handle_t table_handle, char **column_names,
                        zt_uint32_t array_count, sr_opaque_handle_t *result_table_handle,
                        const char *selection_string, ...);

/* Field reads; 207 for a NULL column name (or names). Rows by key or by index (0 the
 * first). */
ZT_EXPORT int sr_get_field_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key,
                                  zt_data_type_t key_type, const char *column_name,
                                  zt_value_t *result);
ZT_EXPORT int sr_get_fields_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key,
                                   zt_data_type_t key_type, char **column_names,
                                   zt_value_t **result, zt_uint32_t count);
ZT_EXPORT int sr_get_field_by_index(sr_opaque_handle_t table_handle, int row_index,
                                    const char *column_name, zt_value_t *result);
ZT_EXPORT int sr_get_fields_by_index(sr_opaque_handle_t table_handle, int row_index,
                                     char **column_names, zt_value_t **result,
                                     zt_uint32_t count);
/* Changes: field writes; 207 for a NULL column name (or names). */
ZT_EXPORT int sr_set_field_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key,
                                  zt_data_type_t key_type, const char *column_name,
                                  zt_value_t *new_field, zt_data_type_t type);
ZT_EXPORT int sr_set_fields_by_key(sr_opaque_handle_t table_handle, zt_value_t row_key,
                                   zt_data_type_t key_type, char **column_names,
                                   zt_value_t **values, zt_data_type_t *types,
                                   zt_uint32_t count);
ZT_EXPORT int sr_set_field_by_index(sr_opaque_handle_t table_handle, int row_index,
                                    const char *column_name, zt_value_t *new_field,
                                    zt_data_type_t type);
ZT_EXPORT int sr_set_fields_by_index(sr_opaque_handle_t table_handle, int row_index,
                                     char **column_names, zt_value_t **values,
                                     zt_data_type_t *types, zt_uint32_t count);

/* ---- Diagnostics: print to standard output ---- */

ZT_EXPORT int sr_dump_table(sr_opaque_handle_t table_handle);
ZT_EXPORT int sr_dump_tree(sr_opaque_handle_t tree_handle);
/* Dumps the mounted tree that holds path; 0, 207 for NULL, 36 when the path lies in no
 * mounted tree. */
ZT_EXPORT int sr_dump_nested_tree(sr_opaque_handle_t tree_handle, const char *path);

/* ---- Not implemented: each returns SR_NOT_IMPLEMENTED (1) and changes nothing ---- */

ZT_EXPORT int sr_begin_transaction(sr_opaque_handle_t tree_handle);
ZT_EXPORT int sr_commit_transaction(sr_opaque_handle_t tree_handle);
ZT_EXPORT int sr_cancel_transaction(sr_opaque_handle_t tree_handle);
ZT_EXPORT int sr_mount_directory(sr_opaque_handle_t tree_handle, const char *directory_name,
                                 const char *server_list);
ZT_EXPORT int sr_mount_global_tree(sr_opaque_handle_t tree_handle, const char *directory_name,
                                   const char *server_list);
ZT_EXPORT int sr_lock_tables(int blocking_flag, zt_uint64_t timeout, zt_uint64_t *lock_id,
                             sr_opaque_handle_t *tables, zt_uint32_t count);
ZT_EXPORT int sr_unlock_tables(zt_uint64_t lock_id);
ZT_EXPORT int sr_who_has_lock(sr_opaque_handle_t tree_handle, const char *table_name,
                              sr_owner_list_t **result);
ZT_EXPORT int sr_free_owner_list(sr_owner_list_t *owners);
ZT_EXPORT int sr_server_acknowledge(sr_opaque_handle_t tree_handle);
ZT_EXPORT int sr_join(sr_opaque_handle_t first_table_handle, const char *first_prefix,
                      char **first_column_names, zt_uint32_t first_column_count,
                      sr_opaque_handle_t second_table_handle, const char *second_prefix,
                      char **second_column_names, zt_uint32_t second_column_count,
                      const char *foreign_key, sr_opaque_handle_t *new_table_handle,
                      const char *selection_string);

#ifdef __cplusplus
}
#endif

#endif /* SR_API_H */
