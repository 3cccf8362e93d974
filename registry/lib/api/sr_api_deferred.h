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
// Makes every commit of the table made so far durable: each area's file of the
// generation its key names, then the key, then their directory. 0, SR_INVALID_HANDLE,
// 600 or 603. Safe from any thread.
ZT_EXPORT int zt_sr_sync_table(sr_opaque_handle_t table_handle);

#ifdef __cplusplus
}
#endif

#endif // SR_API_DEFERRED_H
