// Durability deferred for one table, for the versioned-update library's temporary copies:
// many changes, then one sync. Not part of the public interface (nothing installs it).
#ifndef SR_API_DEFERRED_H
#define SR_API_DEFERRED_H

#include <sr_api.h>

#ifdef __cplusplus
extern "C" {
#endif

// With defer set, the table's commits write their pages and its key but sync nothing
// (a crash of the system may lose or tear them); with it clear, every commit is durable
// again. SR_INVALID_HANDLE for an unknown handle; 0 otherwise (a transient table has
// nothing to defer). Safe from any thread.
ZT_EXPORT int zt_sr_defer_table_syncs(sr_opaque_handle_t table_handle, int defer);
// sr_copy_entry, except that the tables the copy creates are written without a sync and
// defer their syncs from then on (as after zt_sr_defer_table_syncs(table, 1)) until
// zt_sr_sync_table: for copies that are thrown away unless made durable. A crash of the
// system before that may leave such a table damaged (its files' names are durable, and
// so is the copy's topology commit), which sr_delete_table still removes. Same codes.
ZT_EXPORT int zt_sr_copy_entry_deferred(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                                        const char *target_entry_name, zt_uint8_t overwrite);
// sr_create_table, except that the new table is written without a sync and defers its
// syncs in the same way, until zt_sr_sync_table. Same codes.
ZT_EXPORT int zt_sr_create_table_deferred(sr_opaque_handle_t tree_handle, const char *table_name,
                                          sr_column_t *columns, zt_uint32_t number_of_columns,
                                          sr_opaque_handle_t *table_handle);
// For a table made by one of the two calls above and not synced since: its commits from
// now on (the held one included) write their pages into the generation its key names,
// rather than bringing the other generation level first, until zt_sr_sync_table. Only
// for a table that is thrown away after any failure: a commit that fails while writing,
// or a process killed in one, leaves it torn (a failed one reports 603 from then on;
// sr_delete_table still removes it). 0, SR_INVALID_HANDLE, or SR_INVALID_OP (nothing
// changed) for any other table. Safe from any thread.
ZT_EXPORT int zt_sr_write_table_in_place(sr_opaque_handle_t table_handle);
// Puts the table source_entry_name in place of the existing table target_entry_name of
// the same persistent tree without copying it: one durable topology commit makes the
// target's entry name the source's file set and drops the source's entry, then the
// target's old file set is removed. Handles open on the target in this process see the
// new contents; a table opened afterwards anywhere follows the entry. SR_NO_TABLE when
// either is no table, SR_ILLEGAL_OPERATION for tables of other trees or of a transient
// tree (sr_copy_entry serves there), otherwise the locks' or the commit's codes.
ZT_EXPORT int zt_sr_install_table_files(sr_opaque_handle_t tree_handle, const char *source_entry_name,
                                        const char *target_entry_name);
// Removes the file sets that no entry of the persistent tree holding entry_name names
// (what a process killed in an install, a copy or a deletion left), as the tree's
// opening in a new process does. 0, SR_ILLEGAL_OPERATION for a transient tree, or the
// lock's code.
ZT_EXPORT int zt_sr_remove_unnamed_files(sr_opaque_handle_t tree_handle, const char *entry_name);
// Runs fn(arg) with changes held: each table given to zt_sr_hold_table while fn runs
// (write-locked from then on) takes every change this thread makes to it through the
// interface in memory, and commits once when fn returns 0, or rolls back when it returns
// anything else (that result is returned then). Otherwise 0 or the code of the commit
// that failed. Other tables and trees are changed as always.
ZT_EXPORT int zt_sr_run_held(int (*fn)(void *), void *arg);
// Inside zt_sr_run_held on this thread: 0, SR_INVALID_HANDLE, or the lock's or the
// checkpoint's code; SR_INVALID_OP outside it.
ZT_EXPORT int zt_sr_hold_table(sr_opaque_handle_t table_handle);
// Makes every commit of the table made so far durable: each area's file of the
// generation its key names, then the key, then their directory (not when the table was
// made by one of the deferred calls above, which synced it already). 0, SR_INVALID_HANDLE,
// 600 or 603. Safe from any thread.
ZT_EXPORT int zt_sr_sync_table(sr_opaque_handle_t table_handle);

#ifdef __cplusplus
}
#endif

#endif // SR_API_DEFERRED_H
