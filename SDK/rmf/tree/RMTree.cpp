// The registry tree of a resource manager: a private registry tree with the manager's
// directory mounted at "/Server" while the mount count is above 0, the list of open
// tables (shared by name and kind, counted) and the lock sets. One recursive mutex
// guards the lists and the count; opens, creates and closes hold it across their
// registry calls, so two threads opening one name share one object.
#include <RMTree.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <new>
#include <vector>

#include <RMExceptions.h>
#include <RMTables.h>
#include <RMTrace.h>
#include <RMValue.h>

#include "rmf_tables_internal.h"

namespace kestiv_rmf {

// createServerTable and the other path builders put this in front of a table's name, so a table
// named "/A/B" is reached in the private tree as "/Server/A/B".
const char pRegistryMountPoint[8] = "/Server";
// Length without the terminating zero: the array above has 8 bytes for these 7 characters, so the
// two have to change together.
const unsigned int lenRegistryMountPoint = 7;
// These empty values are the defaults convertColDefns gives to pointer columns that name none. All
// such columns share them, so nothing may write to them although they are not const.
char NullString[1] = "";
zt_binary_t NullBinary = {};
zt_resource_handle_t NullRH = {};
zt_structured_data_t NullSD = {};
zt_array_t NullArray = {};

namespace {

// One entry stands for one table object, however many callers hold it. refCount is the number of
// opens not yet closed; closeTable deletes the object when it reaches 0.
struct TableElm {
    RMBaseTable *pTable;
    int refCount;
};

// What one lockTables call holds. Its address is the handle the caller gets, and a thread owns at
// most one set at a time.
struct LockSetInt {
    unsigned char srLockSet[16]; // registry-level locks: only inside a transaction, never
    // Bit 0 means a transaction is active on the set and makes unlockTables refuse it.
    zt_uint32_t flags;
    RMScope_t scope;
    // The thread that called lockTables; unlockTables, beginTransaction and commitTransaction
    // refuse any other.
    pthread_t threadId;
    std::vector<RMBaseTable *> shared;
    std::vector<RMBaseTable *> exclusive;
};

const char *mountPoint = pRegistryMountPoint;

} // namespace

struct RMTree::RMTreeData {
    std::vector<TableElm> tables;   // newest first
    std::vector<LockSetInt *> sets; // newest first
    zt_uint32_t itsMountCount = 0;
    sr_opaque_handle_t itsTree = 0;
    pthread_mutex_t itsMutex;
    // A strdup copy, so it is released with free and not delete.
    char *pItsDirPath = nullptr;
};

namespace {

// A mutex-held scope that also gives back a mount when an exception leaves it.
struct MountGuard {
    RMTree *tree;
    bool mounted = false;
    explicit MountGuard(RMTree *t) : tree(t) {}
    void mount()
    {
        // The flag is set only once mountTree has returned. When it throws, the tree has already
        // reset its count, and a second undo from the destructor would be one too many.
        tree->mountTree();
        mounted = true;
    }
    // Gives up responsibility for the mount without unmounting: either a table holds it from now
    // on or the caller unmounts explicitly.
    void release() { mounted = false; }
    ~MountGuard()
    {
        if (mounted) {
            // The destructor may run while another exception is on its way out, and a second one
            // leaving it would end the process, so a failed unmount is dropped here.
            try {
                tree->unmountTree();
            } catch (...) {
            }
        }
    }
};

void traceNonFatal(const char *function, int line, const char *call, int code)
{
    rmfi::traceNonFatal(function, line, RMF_FILE, call, code);
}

} // namespace

// Builds the data in a local pointer and stores it last. A constructor that throws gets no
// destructor call, so each failure path frees by hand what the steps before it acquired. Nothing
// is mounted yet: the directory is mounted by the first mountTree.
RMTree::RMTree(const char *pDirPath) : pItsData(nullptr)
{
    // Tracing has to be set up before the first trace call below.
    if (!pRmfTrace)
        RMTraceInit();
    rmfi::infoPair(420, 421, pDirPath);
    RMTreeData *d = new (std::nothrow) RMTreeData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    try {
        RMInitMutex(&d->itsMutex);
    } catch (...) {
        delete d;
        throw;
    }
    // A null path is kept as the empty string, so pItsDirPath is not null in a finished object.
    d->pItsDirPath = strdup(pDirPath ? pDirPath : "");
    if (!d->pItsDirPath) {
        pthread_mutex_destroy(&d->itsMutex);
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "strdup", 0);
    }
    if (int rc = sr_open_tree(&d->itsTree, 0, 0); rc != 0) {
        free(d->pItsDirPath);
        pthread_mutex_destroy(&d->itsMutex);
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "sr_open_tree", rc);
    }
    pItsData = d;
    rmfi::info(1, 422);
}

// Takes things down in dependency order: open tables first, since closing them may give back
// mounts, then a mount still left, then the lock sets and the registry tree.
RMTree::~RMTree()
{
    rmfi::info(1, 423);
    RMTreeData *d = pItsData;
    if (!d)
        return;
    // A destructor must not throw, so this calls pthread_mutex_lock itself and traces a failure,
    // where mutexLock would raise an exception.
    if (int rc = pthread_mutex_lock(&d->itsMutex); rc != 0) {
        traceNonFatal(__func__, __LINE__, "pthread_mutex_lock", rc);
        return;
    }
    // Each pass gives back one open, so a table opened three times takes three passes before it is
    // deleted and leaves the list. closeTable locks the mutex again, which works because it is
    // recursive.
    while (!d->tables.empty()) {
        try {
            closeTable(d->tables.front().pTable);
        } catch (...) {
            // closeTable only throws for a pointer it does not list: this one it does
        }
    }
    // A count above 0 here comes from mountTree calls without their unmountTree. One registry
    // unmount is enough whatever the count, because only the step from 0 to 1 mounted anything.
    if (d->itsMountCount != 0) {
        if (int rc = sr_unmount_directory(d->itsTree, mountPoint); rc != 0)
            traceNonFatal(__func__, __LINE__, "sr_unmount_directory", rc);
        d->itsMountCount = 0;
    }
    for (LockSetInt *s : d->sets)
        delete s;
    free(d->pItsDirPath);
    sr_close_tree(d->itsTree);
    // The mutex must be unlocked before it is destroyed; destroying a locked one is undefined. It
    // lives inside d, so d goes last.
    pthread_mutex_unlock(&d->itsMutex);
    pthread_mutex_destroy(&d->itsMutex);
    delete d;
    pItsData = nullptr;
    rmfi::info(1, 425);
}

void RMTree::mutexLock()
{
    if (int rc = pthread_mutex_lock(&pItsData->itsMutex); rc != 0)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "pthread_mutex_lock", rc);
}

// Traces a failure and does not throw, since the destructor of RMlockTree calls it, possibly
// during unwinding.
void RMTree::mutexUnlock()
{
    if (int rc = pthread_mutex_unlock(&pItsData->itsMutex); rc != 0)
        traceNonFatal(__func__, __LINE__, "pthread_mutex_unlock", rc);
}

// Holds the tree's mutex for a scope. If the lock fails the constructor throws and the destructor
// does not run, so there is no unlock without a lock. Scopes may nest in one thread.
RMlockTree::RMlockTree(RMTree *tree) : pItsTree(tree)
{
    pItsTree->mutexLock();
}
RMlockTree::~RMlockTree()
{
    pItsTree->mutexUnlock();
}

// Counts the mount and touches the registry only on the step from 0 to 1. Each successful call
// needs one unmountTree: after two mounts, the first unmount just lowers the count to 1 and the
// second really unmounts.
void RMTree::mountTree()
{
    RMlockTree guard(this);
    rmfi::info(3, 426);
    if (++pItsData->itsMountCount == 1) {
        int rc = sr_mount_local_tree(pItsData->itsTree, mountPoint, pItsData->pItsDirPath, 1);
        if (rc != 0) {
            // Only the step from 0 to 1 can fail, so 0 is the value from before this call.
            pItsData->itsMountCount = 0;
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_mount_local_tree", rc);
        }
        rmfi::infoText(1, 430, pItsData->pItsDirPath);
    }
    rmfi::info(3, 427);
}

void RMTree::unmountTree()
{
    RMlockTree guard(this);
    rmfi::info(3, 428);
    // At count 0 the first test stops the decrement, so an extra unmount does nothing and the
    // unsigned count cannot wrap around.
    if (pItsData->itsMountCount > 0 && --pItsData->itsMountCount == 0) {
        rmfi::infoText(1, 431, pItsData->pItsDirPath);
        if (int rc = sr_unmount_directory(pItsData->itsTree, mountPoint); rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_unmount_directory", rc);
    }
    rmfi::info(3, 429);
}

// The cast only fits the return type: the pointer leads to the constant itself, which callers must
// not write to.
char *RMTree::getMountPoint()
{
    return const_cast<char *>(pRegistryMountPoint);
}
// The string belongs to the tree and lives until its destructor, so callers must not free it.
char *RMTree::getPath()
{
    return pItsData->pItsDirPath;
}
sr_opaque_handle_t RMTree::getRegistryTree()
{
    return pItsData->itsTree;
}

// Lists a new object with a count of 1, which stands for the open or create that is about to
// return it. It does not look for duplicates; the open methods search first, under the same mutex.
void RMTree::addTableToList(RMBaseTable *table)
{
    RMlockTree guard(this);
    try {
        pItsData->tables.insert(pItsData->tables.begin(), TableElm{table, 1});
    } catch (const std::bad_alloc &) {
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
}

// Drops the entry whatever its count and leaves the object alone, so the caller still has to
// delete it. A table that is not listed is ignored.
void RMTree::removeTableFromList(RMBaseTable *table)
{
    RMlockTree guard(this);
    auto &t = pItsData->tables;
    auto it =
        std::find_if(t.begin(), t.end(), [&](const TableElm &e) { return e.pTable == table; });
    if (it != t.end())
        t.erase(it);
}

// Finds an open table by kind and name and counts one more holder, or returns null. The kind is
// part of the match, so one name can have a global, a local and a cached object open side by side.
// A null name is compared as "".
RMBaseTable *RMTree::incTableRefCnt(const char *name, RMTableType_t type)
{
    RMlockTree guard(this);
    for (TableElm &e : pItsData->tables) {
        if (e.pTable->getType() == type &&
            strcmp(e.pTable->getTableName(), name ? name : "") == 0) {
            ++e.refCount;
            return e.pTable;
        }
    }
    return nullptr;
}

// Gives back one holder and returns how many remain. At 0 the entry is gone but the object still
// exists; deleting it is the caller's part. Only addresses are compared, so an unknown pointer is
// reported without being read.
int RMTree::decTableRefCnt(RMBaseTable *table)
{
    RMlockTree guard(this);
    auto &t = pItsData->tables;
    auto it =
        std::find_if(t.begin(), t.end(), [&](const TableElm &e) { return e.pTable == table; });
    if (it == t.end())
        throw RMInvalidTablePointer(__func__, __LINE__, RMF_FILE);
    // The count is copied out first because the erase below invalidates the iterator.
    int count = --it->refCount;
    if (count < 1)
        t.erase(it);
    return count;
}

// Unlike incTableRefCnt this counts no holder. The pointer is borrowed and must not be passed to
// closeTable; it stays good only while some other open keeps the table listed.
RMTable *RMTree::findServerTableI(const char *name)
{
    RMlockTree guard(this);
    for (TableElm &e : pItsData->tables)
        if (e.pTable->getType() == RM_TABLE_GLOBAL &&
            strcmp(e.pTable->getTableName(), name ? name : "") == 0)
            return static_cast<RMTable *>(e.pTable);
    return nullptr;
}

// A name as the tables keep it: with its leading "/".
static std::string tableName(const char *name)
{
    // For example "A/B" becomes "/A/B", "/A/B" stays as it is, and a null or empty name becomes
    // "/".
    std::string n = name ? name : "";
    if (n.empty() || n[0] != '/')
        n.insert(0, 1, '/');
    return n;
}

// Returns the listed object or makes and lists a new one. mode matters only for a new object: a
// caller that shares one gets it as it was first opened. Each successful call needs its own
// closeTable.
RMTable *RMTree::openServerTableI(const char *name, unsigned int mode, int)
{
    RMlockTree guard(this);
    rmfi::infoPair(458, 459, name);
    // Names are compared exactly: "A/B" does not share the object of "/A/B".
    if (RMBaseTable *t = incTableRefCnt(name, RM_TABLE_GLOBAL)) {
        rmfi::info(1, 460);
        return static_cast<RMTable *>(t);
    }
    // The last argument is the registry handle: 0 here, while the create methods pass the one they
    // have just received.
    RMTable *table = new RMTable(this, name, mode, RM_TABLE_GLOBAL, 0);
    try {
        addTableToList(table);
    } catch (...) {
        // The object is not in the list yet, so nothing else would delete it.
        delete table;
        throw;
    }
    rmfi::info(1, 460);
    return table;
}

RMTable *RMTree::openServerTable(const char *name, unsigned int mode)
{
    return openServerTableI(name, mode, 0);
}

RMTable *RMTree::openLocalTable(const char *name, unsigned int mode)
{
    RMlockTree guard(this);
    rmfi::infoPair(462, 463, name);
    // Names are compared exactly: "A/B" does not share the object of "/A/B".
    if (RMBaseTable *t = incTableRefCnt(name, RM_TABLE_LOCAL))
        return static_cast<RMTable *>(t);
    RMTable *table = new RMTable(this, name, mode, RM_TABLE_LOCAL, 0);
    try {
        addTableToList(table);
    } catch (...) {
        delete table;
        throw;
    }
    rmfi::info(1, 464);
    return table;
}

// As with the other opens, a hit in the list ignores the arguments besides the name: mode and
// select shape only a new object, and a shared cache is not reloaded.
RMCachedTable *RMTree::openCachedTable(const char *name, unsigned int mode, const char *select)
{
    RMlockTree guard(this);
    rmfi::infoPair(454, 455, name);
    // Names are compared exactly: "A/B" does not share the object of "/A/B".
    if (RMBaseTable *t = incTableRefCnt(name, RM_TABLE_CACHED))
        return static_cast<RMCachedTable *>(t);
    RMCachedTable *table = new RMCachedTable(this, name, mode, select);
    try {
        addTableToList(table);
    } catch (...) {
        delete table;
        throw;
    }
    try {
        // The cache is filled after the table is listed but still under the mutex, so no other
        // thread can find it half loaded. On failure it has to leave the list before it is
        // deleted, or the list would keep a dangling pointer.
        table->reloadCache();
    } catch (...) {
        removeTableFromList(table);
        delete table;
        throw;
    }
    rmfi::info(1, 456);
    return table;
}

namespace {

// The registry's column records of cols, on the stack up to 4095 bytes.
struct ColumnRecords {
    // Points into small or big, so it is good only while this object lives. The records also
    // borrow names and pointer defaults from cols.
    sr_column_t *records = nullptr;
    char small[4095];
    std::unique_ptr<char[]> big;
    ColumnRecords(RMColumn *cols, unsigned int n)
    {
        size_t need = sizeof(sr_column_t) * n;
        char *buffer = small;
        // A need of exactly 4095 bytes still fits the member buffer; only more goes to the heap.
        if (need > sizeof small) {
            big.reset(new (std::nothrow) char[need]);
            if (!big)
                throw RMOperError("RMTree::createServerTable", __LINE__, RMF_FILE, "malloc", 0);
            buffer = big.get();
        }
        convertColDefns(cols, &records, n, buffer);
    }
};

// "/Server" + ("/" unless name has one) + name.
std::string registryPath(const char *name)
{
    return std::string(pRegistryMountPoint) + tableName(name);
}

} // namespace

// Creates the registry table at path, making its directory when missing; the handle.
static sr_opaque_handle_t createRegistryTable(sr_opaque_handle_t tree, const std::string &path,
                                              sr_column_t *records, unsigned int n,
                                              const char *function)
{
    sr_opaque_handle_t handle = 0;
    // The first try assumes the directory is there; only SR_NO_DIRECTORY leads to making it and
    // trying again.
    int rc = sr_create_table(tree, path.c_str(), records, n, &handle);
    if (rc == SR_NO_DIRECTORY) {
        // For "/Server/A/B" the last slash is at index 9, so the directory to make is "/Server/A".
        // Paths from registryPath have a slash at index 7 or later and pass the check below.
        size_t slash = path.rfind('/');
        if (slash == 0 || slash == std::string::npos)
            throw RMInvalidTableName(function, __LINE__, RMF_FILE);
        std::string dir = path.substr(0, slash);
        if (int drc = sr_create_directory(tree, dir.c_str(), SR_PERSISTENT, 1); drc != 0)
            throw RMOperError(function, __LINE__, RMF_FILE, "sr_create_directory", drc);
        // The second try has no special cases: any code but 0 becomes RMOperError.
        rc = sr_create_table(tree, path.c_str(), records, n, &handle);
        if (rc != 0)
            throw RMOperError(function, __LINE__, RMF_FILE, "sr_create_table", rc);
    } else if (rc == SR_TABLE_EXISTS) {
        throw RMTableExists(function, __LINE__, RMF_FILE);
    } else if (rc != 0) {
        throw RMOperError(function, __LINE__, RMF_FILE, "sr_create_table", rc);
    }
    return handle;
}

// Makes the registry table and returns it open, listed with a count of 1. A mount is taken for the
// create and then passes to the new table object, which gives it back when it is deleted.
RMTable *RMTree::createServerTable(const char *name, RMColumn *cols, unsigned int n)
{
    rmfi::infoPair(496, 497, name);
    if (pRmfTrace && pRmfTrace->isTraced(RM_TRACE_INFO, 2))
        traceColumnDefs(cols, static_cast<int>(n));
    // Done before the mutex is taken, as it uses nothing of the tree.
    ColumnRecords records(cols, n);
    RMlockTree guard(this);
    // Declared after the mutex guard and so destroyed before it: a mount is given back while the
    // mutex is still held.
    MountGuard mount(this);
    mount.mount();
    sr_opaque_handle_t handle = 0;
    RMTable *table = nullptr;
    try {
        handle = createRegistryTable(pItsData->itsTree, registryPath(name), records.records, n,
                                     "RMTree::createServerTable");
        table = new RMTable(this, name, 3, RM_TABLE_GLOBAL, handle);
        addTableToList(table);
    } catch (...) {
        // What has to be undone depends on how far the create got. Once the table object exists it
        // owns both handle and mount; before that the handle is closed here and the MountGuard
        // unmounts.
        if (table)
            delete table; // closes the handle and gives the mount back
        else if (handle)
            sr_close_table(handle);
        // Deleting the table has already given the mount back, so without this the count would
        // drop twice.
        if (table)
            mount.release();
        rmfi::info(1, 498);
        throw;
    }
    mount.release(); // the table holds it now
    rmfi::info(1, 498);
    return table;
}

// Makes the table as a server table, opens the cache on it and then closes the server object. The
// mutex is held throughout, so other threads of this tree see no state in between. The caller has
// only the cached table to close.
RMCachedTable *RMTree::createCachedTable(const char *name, RMColumn *cols, unsigned int n,
                                         const char *select)
{
    rmfi::infoPair(492, 493, name);
    RMlockTree guard(this);
    RMTable *server = createServerTable(name, cols, n);
    RMCachedTable *cached;
    try {
        cached = openCachedTable(name, 3, select);
    } catch (...) {
        // Closes the server object only; the registry table just created is not deleted here.
        closeTable(server);
        throw;
    }
    closeTable(server);
    rmfi::info(1, 494);
    return cached;
}

// Local tables live at "/Server" + name, where openLocalTable finds them under the
// caller's mount. The create holds a mount of its own: unmounted, the table's missing
// directories would be made in the private tree, "/Server" among them, and every later
// mount onto it would fail (SR_DIRECTORY_EXISTS).
RMTable *RMTree::createLocalTable(const char *name, RMColumn *cols, unsigned int n)
{
    rmfi::infoPair(500, 501, name);
    ColumnRecords records(cols, n);
    RMlockTree guard(this);
    // This guard is not released on success, unlike in createServerTable: the local table does not
    // take the mount over, so it is given back on every way out.
    MountGuard mount(this);
    mount.mount();
    // Stands outside the try block because a failure here leaves no handle to close; the guards
    // undo the rest.
    sr_opaque_handle_t handle = createRegistryTable(pItsData->itsTree, registryPath(name),
                                                    records.records, n, "RMTree::createLocalTable");
    RMTable *table = nullptr;
    try {
        table = new RMTable(this, name, 3, RM_TABLE_LOCAL, handle);
        addTableToList(table);
    } catch (...) {
        if (table)
            delete table;
        else
            sr_close_table(handle);
        throw;
    }
    rmfi::info(1, 502);
    return table;
}

// Gives back one open and deletes the object with the last one. A pointer that is not listed
// throws RMInvalidTablePointer before the table is touched.
void RMTree::closeTable(RMBaseTable *table)
{
    RMlockTree guard(this);
    rmfi::info(1, 466);
    if (decTableRefCnt(table) <= 0) {
        // The delete goes through the concrete class that the open or create method made, chosen
        // by the table's kind.
        if (table->getType() == RM_TABLE_CACHED)
            delete static_cast<RMCachedTable *>(table);
        else
            delete static_cast<RMTable *>(table);
    }
    rmfi::info(1, 468);
}

void RMTree::deleteServerTable(const char *name)
{
    std::string path = registryPath(name);
    MountGuard mount(this);
    mount.mount();
    int rc = sr_delete_table(pItsData->itsTree, path.c_str());
    // A table that does not exist counts as deleted.
    if (rc != 0 && rc != SR_NO_TABLE)
        RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_delete_table", rc);
    // The guard is released first so that the mount is not given back twice. The explicit
    // unmountTree is there to let an unmount error reach the caller, which the guard's destructor
    // would swallow.
    mount.release();
    unmountTree();
}

void RMTree::deleteLocalTable(const char *name)
{
    int rc = sr_delete_table(pItsData->itsTree, name);
    if (rc != 0 && rc != SR_NO_TABLE)
        RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_delete_table", rc);
}

void RMTree::moveServerTable(const char *from, const char *to, unsigned int overwrite)
{
    std::string fromPath = registryPath(from), toPath = registryPath(to);
    MountGuard mount(this);
    mount.mount();
    int rc = sr_move_entry(pItsData->itsTree, fromPath.c_str(), toPath.c_str(),
                           static_cast<zt_uint8_t>(overwrite ? 1 : 0));
    if (rc != 0)
        RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_move_entry", rc);
    // As in deleteServerTable, release comes before the explicit unmount so that its error is
    // reported and the count drops once.
    mount.release();
    unmountTree();
}

void RMTree::moveLocalTable(const char *from, const char *to, unsigned int)
{
    // Always replaces an existing entry of the new name.
    if (int rc = sr_move_entry(pItsData->itsTree, from, to, 1); rc != 0)
        RMMapErrorToException(__func__, __LINE__, RMF_FILE, "sr_move_entry", rc);
}

// Acts only on a cached table that is open now under this name; otherwise it does nothing.
void RMTree::invalidateCache(const char *name)
{
    RMlockTree guard(this);
    // Names are compared exactly: "A/B" does not share the object of "/A/B".
    if (RMBaseTable *t = incTableRefCnt(name, RM_TABLE_CACHED)) {
        try {
            static_cast<RMCachedTable *>(t)->invalidateCache(1);
        } catch (...) {
            decTableRefCnt(t);
            throw;
        }
        // The count cannot reach 0 here, so no delete is needed: a listed table has at least 1,
        // the lookup made it at least 2, and the mutex is held in between.
        decTableRefCnt(t);
    }
}

// Checks the request, locks the tables and records them as this thread's set. It returns a set
// with all locks held or throws with the ones it took given back.
RMLockSet_t RMTree::lockTables(RMBaseTable **shared, unsigned int numberShared,
                               RMBaseTable **exclusive, unsigned int numberExclusive,
                               RMScope_t scope)
{
    rmfi::info(1, 432);
    if (numberShared == 0 && numberExclusive == 0)
        throw RMNoTables(__func__, __LINE__, RMF_FILE);
    if (scope != RM_SCOPE_LOCAL)
        throw RMNoGlobalScope(__func__, __LINE__, RMF_FILE);
    // Reports whether a table occurs twice. Within one list the search starts at i + 1 so that an
    // entry is not compared with itself: for A, B, A it finds the match at i = 0, j = 2. Between
    // two lists it starts at 0.
    auto twice = [](RMBaseTable **a, unsigned int na, RMBaseTable **b, unsigned int nb, bool same) {
        for (unsigned int i = 0; i < na; ++i)
            for (unsigned int j = same ? i + 1 : 0; j < nb; ++j)
                if (a[i] == b[j])
                    return true;
        return false;
    };
    if (twice(shared, numberShared, shared, numberShared, true) ||
        twice(shared, numberShared, exclusive, numberExclusive, false) ||
        twice(exclusive, numberExclusive, exclusive, numberExclusive, true))
        throw RMTableInBothLists(__func__, __LINE__, RMF_FILE);
    pthread_t self = pthread_self();
    {
        RMlockTree guard(this);
        // One set per thread. The answer still holds after the mutex is released, because only
        // this thread could add a set under its own id.
        for (LockSetInt *s : pItsData->sets)
            if (pthread_equal(s->threadId, self))
                throw RMLockSetActive(__func__, __LINE__, RMF_FILE);
    }
    LockSetInt *set = new (std::nothrow) LockSetInt{};
    if (!set)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    try {
        set->shared.assign(shared, shared + numberShared);
        set->exclusive.assign(exclusive, exclusive + numberExclusive);
    } catch (const std::bad_alloc &) {
        delete set;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    unsigned int lockedExclusive = 0, lockedShared = 0;
    try {
        // Exclusive locks come first, then shared, each in the caller's order. The tree's mutex is
        // not held here, so a wait for a lock would not keep other threads out of the tree,
        // unlockTables included.
        for (; lockedExclusive < numberExclusive; ++lockedExclusive)
            exclusive[lockedExclusive]->lock(RM_LOCK_EXCLUSIVE);
        for (; lockedShared < numberShared; ++lockedShared)
            shared[lockedShared]->lock(RM_LOCK_SHARED);
    } catch (...) {
        // Give back what this call took, then pass the failure on: no set is returned.
        while (lockedShared > 0)
            shared[--lockedShared]->unlock();
        while (lockedExclusive > 0)
            exclusive[--lockedExclusive]->unlock();
        delete set;
        throw;
    }
    set->flags = 0;
    set->scope = scope;
    set->threadId = self;
    {
        RMlockTree guard(this);
        pItsData->sets.insert(pItsData->sets.begin(), set);
    }
    rmfi::info(1, 434);
    return set;
}

namespace {

// Compares the handle with the listed addresses and does not read through it, so a handle already
// given back is simply not found.
LockSetInt *findSet(std::vector<LockSetInt *> &sets, RMLockSet_t handle)
{
    for (LockSetInt *s : sets)
        if (s == handle)
            return s;
    return nullptr;
}

} // namespace

// Gives back all locks of a set, which must belong to the calling thread. The set leaves the list
// first, so a second call with the same handle gets RMInvalidLockSet.
void RMTree::unlockTables(RMLockSet_t handle)
{
    rmfi::info(1, 436);
    LockSetInt *set;
    {
        RMlockTree guard(this);
        set = findSet(pItsData->sets, handle);
        if (!set)
            throw RMInvalidLockSet(__func__, __LINE__, RMF_FILE);
        if (!pthread_equal(set->threadId, pthread_self()))
            throw RMLockSetWrongThread(__func__, __LINE__, RMF_FILE);
        if (set->flags & 1)
            throw RMTransactionActive(__func__, __LINE__, RMF_FILE);
        auto &s = pItsData->sets;
        s.erase(std::find(s.begin(), s.end(), set));
    }
    // The reverse of the order in lockTables: shared locks from the last to the first, then the
    // exclusive ones.
    for (auto it = set->shared.rbegin(); it != set->shared.rend(); ++it)
        (*it)->unlock();
    for (auto it = set->exclusive.rbegin(); it != set->exclusive.rend(); ++it)
        (*it)->unlock();
    delete set;
    rmfi::info(1, 438);
}

// Tells how the calling thread holds the table. A thread without a set gets RM_LOCK_NONE, but one
// that has a set and asks about a table outside it gets RMLockSetActive.
RMLockMode_t RMTree::queryLockMode(RMBaseTable *table)
{
    RMlockTree guard(this);
    pthread_t self = pthread_self();
    for (LockSetInt *s : pItsData->sets) {
        if (!pthread_equal(s->threadId, self))
            continue;
        if (std::find(s->exclusive.begin(), s->exclusive.end(), table) != s->exclusive.end())
            return RM_LOCK_EXCLUSIVE;
        if (std::find(s->shared.begin(), s->shared.end(), table) != s->shared.end())
            return RM_LOCK_SHARED;
        throw RMLockSetActive(__func__, __LINE__, RMF_FILE);
    }
    return RM_LOCK_NONE;
}

// Ends in an exception in every case; the checks only choose which. Their order shows: a set
// without exclusive tables gives RMNoExclusiveTables even when the wrong thread asks.
void RMTree::beginTransaction(RMLockSet_t handle)
{
    rmfi::info(1, 445);
    RMlockTree guard(this);
    LockSetInt *set = findSet(pItsData->sets, handle);
    if (!set)
        throw RMInvalidLockSet(__func__, __LINE__, RMF_FILE);
    if (set->exclusive.empty())
        throw RMNoExclusiveTables(__func__, __LINE__, RMF_FILE);
    if (!pthread_equal(set->threadId, pthread_self()))
        throw RMLockSetWrongThread(__func__, __LINE__, RMF_FILE);
    for (RMBaseTable *t : set->exclusive)
        if (t->getType() == RM_TABLE_LOCAL)
            throw RMLocalTableInvalid(__func__, __LINE__, RMF_FILE);
    throw RMTransactionNotSupported(__func__, __LINE__, RMF_FILE);
}

// Since no transaction can be started, even a valid set of the right thread gets RMNoTransaction.
void RMTree::commitTransaction(RMLockSet_t handle)
{
    rmfi::info(1, 448);
    RMlockTree guard(this);
    LockSetInt *set = findSet(pItsData->sets, handle);
    if (!set)
        throw RMInvalidLockSet(__func__, __LINE__, RMF_FILE);
    if (!pthread_equal(set->threadId, pthread_self()))
        throw RMLockSetWrongThread(__func__, __LINE__, RMF_FILE);
    throw RMNoTransaction(__func__, __LINE__, RMF_FILE);
}

// Differs from commitTransaction in not checking the thread: any listed set leads to
// RMNoTransaction.
void RMTree::cancelTransaction(RMLockSet_t handle)
{
    rmfi::info(1, 451);
    RMlockTree guard(this);
    if (!findSet(pItsData->sets, handle))
        throw RMInvalidLockSet(__func__, __LINE__, RMF_FILE);
    throw RMNoTransaction(__func__, __LINE__, RMF_FILE);
}

// Registry-level locks are taken only inside a transaction, which is never started.
void RMTree::getSRLocks(void *) {}
void RMTree::freeSRLocks(void *) {}

// Fills buffer with one registry record for each column and points out at it. buffer must hold n
// records and be aligned for them. Numeric defaults are copied, but names and pointer defaults are
// only referenced, so they have to outlive the records.
void convertColDefns(RMColumn *cols, sr_column_t **out, unsigned int n, char *buffer)
{
    sr_column_t *records = reinterpret_cast<sr_column_t *>(buffer);
    *out = records;
    for (unsigned int i = 0; i < n; ++i) {
        const RMColumn &c = cols[i];
        sr_column_t &r = records[i];
        // Clearing the record makes 0 the default of a numeric column that gives none.
        r = sr_column_t{};
        r.name = c.name;
        r.type = c.type;
        r.qualifier = c.qualifier;
        r.properties = c.properties;
        r.sd_defn = nullptr;
        void *d = c.default_value_p;
        switch (c.type) {
        case ZT_INT32:
        case ZT_UINT32:
        case ZT_FLOAT32:
            if (d)
                memcpy(&r.default_value, d, 4);
            break;
        case ZT_INT64:
        case ZT_UINT64:
        case ZT_FLOAT64:
            if (d)
                memcpy(&r.default_value, d, 8);
            break;
        case ZT_CHAR_PTR:
            // For pointer types default_value_p is itself the pointer to the value, not the
            // address of one. Without it the shared empty value is used, so the registry is not
            // handed a null pointer.
            r.default_value.ptr_char = static_cast<char *>(d ? d : NullString);
            break;
        case ZT_BINARY_PTR:
            r.default_value.ptr_binary = static_cast<zt_binary_t *>(d ? d : &NullBinary);
            break;
        case ZT_RSRC_HANDLE_PTR:
            r.default_value.ptr_rsrc_handle = static_cast<zt_resource_handle_t *>(d ? d : &NullRH);
            break;
        case ZT_SD_PTR:
            r.default_value.ptr_sd = static_cast<zt_structured_data_t *>(d ? d : &NullSD);
            r.sd_defn = c.sd_defn;
            break;
        // Handled apart from the other arrays because it also has to carry the column's sd_defn.
        case ZT_SD_PTR_ARRAY:
            r.default_value.ptr_array = static_cast<zt_array_t *>(d ? d : &NullArray);
            r.sd_defn = c.sd_defn;
            break;
        default:
            // The remaining array types share one treatment; a type outside the range keeps the
            // cleared default.
            if (c.type >= ZT_INT32_ARRAY && c.type <= ZT_RSRC_HANDLE_PTR_ARRAY)
                r.default_value.ptr_array = static_cast<zt_array_t *>(d ? d : &NullArray);
            break;
        }
    }
}

// Records one trace entry for each column: its default value if it has one, else its name,
// qualifier and properties.
void traceColumnDefs(RMColumn *cols, int n)
{
    if (!pRmfTrace)
        return;
    for (int i = 0; i < n; ++i) {
        const RMColumn &c = cols[i];
        // Each column type has its own message id, counted up from 469.
        unsigned int id = 469 + static_cast<unsigned int>(c.type);
        if (c.default_value_p) {
            zt_value_t v{};
            // An entry with bit value 4 set means default_value_p is used as the pointer itself;
            // otherwise 8 or 4 bytes are copied from it. A type beyond the table is looked up as
            // entry 0, which keeps the index in range.
            if (cu_dtc_table_1[c.type < ZT_DATA_TYPE_COUNT ? c.type : 0] & 4)
                v.ptr_char = static_cast<char *>(c.default_value_p);
            else
                memcpy(&v, c.default_value_p,
                       (c.type == ZT_INT64 || c.type == ZT_UINT64 || c.type == ZT_FLOAT64) ? 8 : 4);
            RMTraceValue(id, c.type, &v, 0);
        } else {
            // Puts both numbers side by side so that they go out as one data item of 8 bytes.
            struct {
                zt_uint32_t qualifier;
                zt_int32_t properties;
            } rest{static_cast<zt_uint32_t>(c.qualifier), c.properties};
            // The name is recorded with its terminating zero, so "Key" takes 4 bytes and a null
            // name takes 1.
            pRmfTrace->recordData(RM_TRACE_INFO, 0, id, 2, c.name ? c.name : "",
                                  static_cast<int>(strlen(c.name ? c.name : "") + 1), &rest,
                                  static_cast<int>(sizeof rest));
        }
    }
}

} // namespace kestiv_rmf
