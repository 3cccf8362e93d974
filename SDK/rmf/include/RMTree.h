// rmf-area: tree
// A resource manager's registry tree: a private registry tree onto which the manager's
// persistent registry directory is mounted at "/Server" while the mount count is above
// 0. A table named N ("/QOR/Host/Resources"; a name without a leading "/" gets one) is
// the registry table "/Server" + N. The tree creates, opens, shares (one object per
// name and kind, counted) and closes the manager's tables, deletes and renames them,
// and keeps lock sets: the tables one thread locks together, exclusive ones first.
// Transactions over a lock set are checked and then always refused.
//
// Every failure is an exception of RMExceptions.h: registry failures RMOperError
// (2645-000 with the call's name and code), SR_TABLE_EXISTS on create RMTableExists,
// a missing table on open RMNoTable. An operation that took the tree's mutex or a mount
// gives both back before an exception leaves it. Any thread may use a tree; the mutex
// is recursive, held across the registry calls of opens, creates and closes so that
// two threads opening one name share one object.
#ifndef KESTIV_RMF_RMTREE_H
#define KESTIV_RMF_RMTREE_H

#include <sr_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMBaseTable;
class RMTable;
class RMCachedTable;

enum RMLockMode_t : zt_uint32_t {
    RM_LOCK_NONE = 0,
    RM_LOCK_SHARED = 1,
    RM_LOCK_EXCLUSIVE = 2,
    RM_LOCK_ERROR = 255
};
enum RMScope_t : zt_uint32_t { RM_SCOPE_LOCAL = 0, RM_SCOPE_GLOBAL = 1 };
enum RMTableType_t : zt_uint32_t {
    RM_TABLE_UNKNOWN = 0,
    RM_TABLE_LOCAL = 1,  // a registry table read and written directly, opened unmounted
    RM_TABLE_GLOBAL = 2, // a server table: holds one mount of its tree while open
    RM_TABLE_CACHED = 3  // an in-memory copy of a server table, written through
};

// A lock set, as lockTables hands it out; opaque.
typedef void *RMLockSet_t;

// A column: what table creation takes and table metadata returns. default_value_p
// points at the default of a scalar column (4 bytes for the 32-bit types, 8 for the
// 64-bit ones) and is the default itself for a pointer type; null for none. Only read
// during the call that takes it.
struct RMColumn {
    char *name;
    zt_data_type_t type;
    sr_qualifier_t qualifier; // SR_STANDARD, SR_SYSTEM or SR_PRIMARY_KEY (the key)
    void *default_value_p;
    zt_int32_t properties;     // passed to the registry as they are
    sr_sd_def_struct_t *sd_defn; // fields of a ZT_SD_PTR or ZT_SD_PTR_ARRAY column
};

// "/Server" with its zero, and its length 7.
ZT_EXPORT extern const char pRegistryMountPoint[8];
ZT_EXPORT extern const unsigned int lenRegistryMountPoint;
// The defaults of columns that give none: "", a binary of length 0, a handle of 20 zero
// bytes, structured data and an array of no elements.
ZT_EXPORT extern char NullString[1];
ZT_EXPORT extern zt_binary_t NullBinary;
ZT_EXPORT extern zt_resource_handle_t NullRH;
ZT_EXPORT extern zt_structured_data_t NullSD;
ZT_EXPORT extern zt_array_t NullArray;

class ZT_EXPORT RMTree {
public:
    // Opens a new registry tree for the directory pDirPath (copied; the directory and
    // its registry files are made on the first mount when missing). Makes "_RMF" when
    // it does not exist yet. Throws RMOperError ("malloc", "pthread_mutexattr_init",
    // "pthread_mutex_init", "strdup", "sr_open_tree").
    explicit RMTree(const char *pDirPath);
    // Closes every table still open (whatever its count), unmounts "/Server" when
    // mounted and closes the registry tree. Never throws: failures become error trace
    // records. No other thread may use the tree or its tables any more.
    ~RMTree();
    RMTree(const RMTree &) = delete;
    RMTree &operator=(const RMTree &) = delete;

    // Counted mounts: the first mountTree mounts the directory at "/Server" (a failure
    // leaves the count at 0 and throws RMOperError "sr_mount_local_tree"), the last
    // unmountTree unmounts it ("sr_unmount_directory"). Each unmountTree must match an
    // earlier mountTree.
    void mountTree();
    void unmountTree();
    // "/Server"; the directory given to the constructor; the registry tree's handle.
    // The strings belong to the tree.
    char *getMountPoint();
    char *getPath();
    sr_opaque_handle_t getRegistryTree();

    // Opens the server table name with the registry's open mode (SR_READ 1 | SR_WRITE 2
    // | SR_METADATA 4), or hands out the one already open under exactly that name (a
    // table's name has its leading "/": "A/B" opens an object of its own) with one more
    // reference.
    // RMNoTable when it does not exist. Release with closeTable.
    RMTable *openServerTable(const char *name, unsigned int mode);
    // Creates the server table (making its missing directories) and returns it open. RMTableExists when it
    // exists; the mount count is then back where it was.
    RMTable *createServerTable(const char *name, RMColumn *cols, unsigned int n);
    // The cached table of the server table name, filled from it at once: the rows that
    // match select (null: all). A name already open as a cached table is shared, even
    // with another select. Release with closeTable.
    RMCachedTable *openCachedTable(const char *name, unsigned int mode, const char *select);
    // createServerTable, then openCachedTable (mode 3).
    RMCachedTable *createCachedTable(const char *name, RMColumn *cols, unsigned int n,
                                     const char *select);
    // Local tables: the registry path "/Server" + name, opened without a mount (the
    // caller keeps the tree mounted); the create mounts the tree for the call, so the
    // table is made in the manager's directory whether or not the caller mounted it.
    RMTable *openLocalTable(const char *name, unsigned int mode);
    RMTable *createLocalTable(const char *name, RMColumn *cols, unsigned int n);
    // Drops one reference; the last deletes the table object. RMInvalidTablePointer for
    // a pointer that is not open (nothing changes).
    void closeTable(RMBaseTable *table);
    // Deletes a table from the registry; a missing one is no error. The server form
    // addresses "/Server" + name (mounting for the call), the local form the plain name.
    void deleteServerTable(const char *name);
    void deleteLocalTable(const char *name);
    // Renames a table (overwrite: replace an existing one; the local form always
    // replaces). Open objects keep their registry handles.
    void moveServerTable(const char *from, const char *to, unsigned int overwrite);
    void moveLocalTable(const char *from, const char *to, unsigned int overwrite);
    // Drops the cache of the open cached table name, if any; its next access refills it.
    void invalidateCache(const char *name);

    // Locks the exclusive tables, then the shared ones, each in the given order, and
    // returns the set; only scope RM_SCOPE_LOCAL. RMNoTables (no tables),
    // RMNoGlobalScope, RMTableInBothLists (a table twice), RMLockSetActive (the thread
    // holds a set already); when a table lock fails the locks taken are released and
    // the failure is thrown. Blocks while other threads hold the tables.
    RMLockSet_t lockTables(RMBaseTable **shared, unsigned int numberShared,
                           RMBaseTable **exclusive, unsigned int numberExclusive,
                           RMScope_t scope);
    // Releases a set of the calling thread (shared tables last to first, then the
    // exclusive ones): RMInvalidLockSet, RMLockSetWrongThread (the set stays usable by
    // its owner), RMTransactionActive.
    void unlockTables(RMLockSet_t set);
    // Transactions are not supported: beginTransaction checks the set (RMInvalidLockSet,
    // RMNoExclusiveTables, RMLockSetWrongThread, RMLocalTableInvalid) and then throws
    // RMTransactionNotSupported; commit (RMInvalidLockSet, RMLockSetWrongThread) and
    // cancel (RMInvalidLockSet) throw RMNoTransaction. The set is never changed.
    void beginTransaction(RMLockSet_t set);
    void commitTransaction(RMLockSet_t set);
    void cancelTransaction(RMLockSet_t set);

    // The tree's recursive mutex: mutexLock throws RMOperError ("pthread_mutex_lock");
    // an unlock failure is only traced.
    void mutexLock();
    void mutexUnlock();

protected:
    // The open-table list, under the mutex: add with count 1 (RMOperError "malloc");
    // remove; share by exact name and kind (null when none); drop a reference
    // (RMInvalidTablePointer for an unknown table; the element goes at 0; returns the
    // new count); the mode of the calling thread's lock set on a table (RMLockSetActive
    // when its set does not cover the table).
    void addTableToList(RMBaseTable *table);
    void removeTableFromList(RMBaseTable *table);
    RMBaseTable *incTableRefCnt(const char *name, RMTableType_t type);
    int decTableRefCnt(RMBaseTable *table);
    RMLockMode_t queryLockMode(RMBaseTable *table);

private:
    friend class RMBaseTable;
    friend class RMTable;
    friend class RMCachedTable;
    RMTable *openServerTableI(const char *name, unsigned int mode, int bInternal);
    RMTable *findServerTableI(const char *name);
    void getSRLocks(void *set);
    void freeSRLocks(void *set);

    struct RMTreeData;
    RMTreeData *pItsData;
};

// Holds a tree's mutex for a scope.
class ZT_EXPORT RMlockTree {
public:
    explicit RMlockTree(RMTree *tree);
    ~RMlockTree();
    RMlockTree(const RMlockTree &) = delete;
    RMlockTree &operator=(const RMlockTree &) = delete;

private:
    RMTree *pItsTree;
};

// Fills buffer (room for n records) with the registry's form of the columns and points
// *out at it; a pointer default is passed by address, so cols must outlive the use of
// the records. Columns without a default get "", an empty binary, a zero handle, empty
// structured data or an empty array by type.
ZT_EXPORT void convertColDefns(RMColumn *cols, sr_column_t **out, unsigned int n,
                               char *buffer);
// One Info record per column (id 469 + the column's type code).
ZT_EXPORT void traceColumnDefs(RMColumn *cols, int n);

} // namespace kestiv_rmf

#endif
