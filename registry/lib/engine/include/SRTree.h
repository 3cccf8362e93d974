// Registry trees: namespaces of directories and tables named by "/"-separated paths.
//
// SRTree is the abstract base: the tree's name, its reader/writer lock, its current
// directory, its cache of open tables and its two string conversion handles, and the
// public operations (each a guard around one virtual ...Implementation). SRLocalTree
// keeps every entry in a topology table (SRTopologyTable.h), in memory
// (SRTransientTree) or under a directory of the file system (SRPersistentTree):
//   R/Metadata/TopologyTable.*              the topology table's file set
//   R/Metadata/registry_creation_lock_file  held (flock) while a process opens R
//   R/Metadata/PendingMoves                 moves onto existing tables that a change
//                                           in progress makes (sr_move_record.h)
//   R/Data/<h>.*                            each table's file set, <h> five decimals
// A new tree's topology table is made as TopologyTable.new.* and renamed into place
// when it is whole, its key file last. Opening a tree (under the creation lock and the
// tree's write lock) finishes the moves a killed process left in PendingMoves, then
// removes every file set in R/Data that no topology row names.
// SRNestedTree is an in-memory tree on whose directories other trees are mounted.
//
// A change to a tree (its topology table) lies between the tree's checkpoint and its
// synchronize or recover, and so do the tables it makes or deletes: a table made by a
// change that is rolled back is removed with its files, and a table deleted by it comes
// back; a deletion takes effect when the change commits.
//
// Persistent trees always lock between processes (flock on their ".lock" files), and
// opening one always holds the creation lock, whatever the create flag says.
//
// Thread safety: every public operation may be called from any thread and holds the
// tree's lock for its whole duration (shared for listings and lookups, exclusive for
// changes). Failures: the int operations return registry codes for failures of the
// implementation and throw SRException for failed guards (36 for a tree marked
// deleted); createTable throws every failure.
#ifndef SR_TREE_H
#define SR_TREE_H

#include <mutex>
#include <vector>

#include <SRTopologyTable.h>
#include <SRTransaction.h>

class SRRegistry;

// A path split into its components, its parent part and its last component.
class ZT_EXPORT SRPath {
public:
    explicit SRPath(const SRString &path);
    virtual ~SRPath();
    SRPath(const SRPath &) = delete;
    SRPath &operator=(const SRPath &) = delete;

    // /a/b/c: count 3, parent /a/b, last c; /a/b/: count 2, the trailing-slash flag,
    // parent /a/b, last empty; a/b: count 2, parent /a, last b; the root: count 0,
    // parent /, the flag; the empty path: count 0, parent and last empty.
    void parse();
    void reset();
    // "/" and the components after the first n, or the root when there are none.
    SRString beyond(unsigned int n) const;
    // Takes a copy of the other path's components.
    void commonCopy(const SRPath &other);

    unsigned int count() const { return count_; }
    bool trailingSlash() const { return trailingSlash_ != 0; }
    const SRString &path() const { return path_; }
    const SRString &component(unsigned int i) const { return components_[i]; }
    const SRString &parent() const { return parent_; }
    const SRString &last() const { return last_; }

private:
    unsigned int count_;
    int trailingSlash_;
    SRString path_;
    SRString *components_;
    SRString parent_;
    SRString last_;
};

class ZT_EXPORT SRTree : public SRResource {
public:
    // A walk over the tree's topology table (SRTopologyTable::Iterator) that also holds
    // the tree's table cache.
    class ZT_EXPORT Iterator : public SRTopologyTable::Iterator {
    public:
        Iterator(SRTopologyTable *table, const SRString &prefix, SRResourceCache<SRTable> *cache);
        Iterator(const Iterator &other);
        ~Iterator() override;
        SRResourceCache<SRTable> *tableCache() const { return cache_; }

    private:
        SRResourceCache<SRTable> *cache_;
    };

    // The tree `name` of `registry` (which must outlive it) on `lock` (owned). Throws
    // SRException -1 when the string conversion handles cannot be opened (the lock is
    // deleted then).
    SRTree(SRRegistry &registry, const SRString &name, SRRWLock *lock);
    ~SRTree() override;

    // 36 for a tree marked deleted, else the lock's (waiting without limit).
    int lockRead() override;
    int lockWrite(unsigned char flag) override;
    int unlockRead() override;
    int unlockWrite() override;

    // ---- Virtual operations. The ...Implementation ones and the two-argument
    // tableReference take absolute paths from a caller that holds the tree's lock.
    virtual SRReference<SRTable> tableReference(const SRString &path) = 0;
    virtual int dump() = 0;
    virtual Iterator iterator(const SRString &path) = 0;
    // Mounting; 25 on trees without mount points.
    virtual int nestTransientTree(const SRString &directory, const SRString &name);
    virtual int nestPersistentTree(const SRString &directory, const SRString &name, const SRString &fsPath,
                                   unsigned char create);
    virtual int unnestTree(const SRString &path);
    // The mounted tree that holds an absolute path and the path inside it; SRException -1
    // on trees without mount points.
    virtual SRReference<SRTree> nestedTree(const SRString &path, SRString &rest);
    virtual int copyResourcesImplementation(SRReference<SRTree> source, const SRString &from, const SRString &to,
                                            unsigned char move, unsigned char overwrite) = 0;
    // Copies (move: then deletes) the entry `from` to `to`, both of this tree (resolved
    // through the mounts of a nested tree); 25 on other trees.
    virtual int copyResources(const SRString &from, const SRString &to, unsigned char move, unsigned char overwrite);
    // Copies (move: then deletes) a table to the path `to` of this tree. Codes: 204 (the
    // target table exists without overwrite, or the table onto itself), 214, 200, 25,
    // 400 (the table has no data).
    virtual int copyTable(SRReference<SRTable> table, const SRString &to, unsigned char move,
                          unsigned char overwrite);
    virtual int copyTableImplementation(SRReference<SRTable> table, const SRString &to, unsigned char move,
                                        unsigned char overwrite) = 0;
    virtual int createDirectoryImplementation(const SRString &path, int force) = 0;
    virtual int deleteDirectoryImplementation(const SRString &path, int recursive) = 0;
    virtual int listDirectoryImplementation(const SRString &path, sr_directory_list_t *listing,
                                            unsigned int recursive) = 0;
    virtual int isInDirectoryImplementation(const SRString &directory, const SRString &name,
                                            sr_entry_list_t *answer) = 0;
    virtual SRReference<SRTable> createTableImplementation(const SRString &path, sr_column_struct_t *definitions,
                                                           unsigned int count) = 0;
    virtual int deleteTableImplementation(const SRString &path) = 0;
    virtual SRReference<SRTable> tableReference(const SRString &path, unsigned int unlocked) = 0;

    // ---- Paths.
    // The current directory (a copy), read under the tree's read lock.
    SRString getCurrentDirectory();
    // 206 for a path with "//" or of 256 bytes or more; else 0 and the path (made
    // absolute) is current. Neither its syntax nor its existence is checked.
    int changeCurrentDirectory(const SRString &path);
    // The path made absolute against the current directory, a trailing "/" removed
    // (except from the root). Takes no tree lock.
    SRString absolutePath(const SRString &path) const;
    // 0, or 31 for a path that is empty, of 256 bytes or more, holds a byte other than a
    // letter, a digit, "_" or "/", or holds "//".
    static int CheckPathSyntax(const SRString &path);
    // Fills a new table's resource handle (address, 0, pid, seconds, microseconds); -1
    // for NULL.
    static int CreateResourceHandle(zt_resource_handle_t *handle);
    // 0 for the column types 2..22, 35 otherwise; the list form gives the first failure.
    static int CheckFieldType(zt_data_type_t type);
    static int CheckFieldTypes(zt_data_type_t *types, int count);

    // ---- Public directory and table operations (relative paths against the current
    // directory).
    int createDirectory(const SRString &path, int force);
    int deleteDirectory(const SRString &path, int recursive);
    // Fills the listing (its list and names malloc'd; free with
    // SRLocalTree::FreeDirectoryList).
    int listDirectory(const SRString &path, sr_directory_list_t *listing, unsigned int recursive);
    int isInDirectory(const SRString &directory, const SRString &name, sr_entry_list_t *answer);
    // The new table with its columns (one of them the primary key); throws SRException.
    SRReference<SRTable> createTable(const SRString &path, sr_column_struct_t *definitions, unsigned int count);
    int deleteTable(const SRString &path);
    // Copies (move: then deletes) the entry `from` of the source tree to the path `to`
    // of this one. Codes: 214 (same entry, or the target exists and may not be
    // replaced), 212 (no source), 200 (no target parent), 25, and those of the tables.
    // Table file sets made by a copy that fails go with it.
    int copyResources(SRReference<SRTree> source, const SRString &from, const SRString &to, unsigned char move,
                      unsigned char overwrite);

    // ---- The same with a transaction: checks the path as the plain form does, then
    // queues the request (absolute paths and copies of the definitions); 0 when queued.
    int createDirectory(SRReference<SRTransaction> transaction, const SRString &path, int force);
    int deleteDirectory(SRReference<SRTransaction> transaction, const SRString &path, int recursive);
    int createTable(SRReference<SRTransaction> transaction, const SRString &path, sr_column_struct_t *definitions,
                    unsigned int count);
    int deleteTable(SRReference<SRTransaction> transaction, const SRString &path);
    int copyResources(SRReference<SRTransaction> transaction, SRReference<SRTree> source, const SRString &from,
                      const SRString &to, unsigned char move, unsigned char overwrite);
    int copyTable(SRReference<SRTransaction> transaction, SRReference<SRTable> table, const SRString &to,
                  unsigned char move, unsigned char overwrite);

    // A new transaction on this tree in its first reference.
    SRReference<SRTransaction> transactionReference();
    // The cached tree that holds a table (SRResourceCache::ResourceNotFound when its
    // registry no longer caches it).
    static SRReference<SRTree> TreeReference(SRReference<SRTable> table);

    SRRegistry *registry() const { return registry_; }
    cu_iconv *inHandle() const { return in_; }
    cu_iconv *outHandle() const { return out_; }
    SRRWLock *rwLock() const { return lock_; }
    // The key by which trees are ordered when several are locked: a persistent tree's
    // canonical directory, another tree's name.
    const SRString &lockOrderKey() const { return orderKey_; }
    // A reference to a table of this tree's cache that is that object; none otherwise.
    SRReference<SRTable> cachedReferenceTo(const SRTable *table);

protected:
    friend class SRTable;

    // The table cache: every use holds cacheMutex_ (lookups run under the tree's read
    // lock in several threads).
    SRReference<SRTable> cacheFind(const SRString &path);
    SRReference<SRTable> cacheInsert(SRTable *table);
    void cacheInsert(const SRReference<SRTable> &table);
    void cacheRemove(const SRString &path);
    void cacheRemoveObject(const SRTable *table);
    void setOrderKey(const SRString &key) { orderKey_ = key; }

    SRRegistry *registry_;
    SRString currentDirectory_;
    SRResourceCache<SRTable> tableCache_;
    SRRWLock *lock_;
    cu_iconv *in_;
    cu_iconv *out_;

private:
    mutable std::mutex directoryMutex_;
    std::mutex cacheMutex_;
    SRString orderKey_;
    // Every table object of this tree, told when the tree goes.
    std::vector<SRTable *> tables_;
    void adopt(SRTable *table);
    void release(SRTable *table);
};

class ZT_EXPORT SRLocalTree : public SRTree {
public:
    // An in-memory tree with its root entry.
    SRLocalTree(SRRegistry &registry, const SRString &name);
    // A tree kept under the directory `root`: makes R/Metadata and R/Data, holds the
    // creation lock while it opens or creates the topology table, finishes pending
    // moves and removes unnamed file sets. Throws SRException (666 for a full file
    // system, 22 when the creation lock file cannot be opened, the codes of the
    // topology table's file set and of a pending move's tables).
    SRLocalTree(SRRegistry &registry, const SRString &name, const SRString &root, unsigned char create);
    ~SRLocalTree() override;

    // A read lock of a persistent tree, and its write lock, also map the topology
    // table's last committed generation (released with the unlock).
    int lockRead() override;
    int lockWrite(unsigned char flag) override;
    int unlockRead() override;
    int unlockWrite() override;
    // The topology table's change; see the header comment for the tables a change makes
    // and deletes.
    int checkpoint() override;
    int synchronize() override;
    int recover() override;

    SRReference<SRTable> tableReference(const SRString &path) override;
    SRReference<SRTable> tableReference(const SRString &path, unsigned int unlocked) override;
    int dump() override;
    Iterator iterator(const SRString &path) override;
    int copyResourcesImplementation(SRReference<SRTree> source, const SRString &from, const SRString &to,
                                    unsigned char move, unsigned char overwrite) override;
    int copyTableImplementation(SRReference<SRTable> table, const SRString &to, unsigned char move,
                                unsigned char overwrite) override;
    int createDirectoryImplementation(const SRString &path, int force) override;
    int deleteDirectoryImplementation(const SRString &path, int recursive) override;
    int listDirectoryImplementation(const SRString &path, sr_directory_list_t *listing,
                                    unsigned int recursive) override;
    int isInDirectoryImplementation(const SRString &directory, const SRString &name,
                                    sr_entry_list_t *answer) override;
    SRReference<SRTable> createTableImplementation(const SRString &path, sr_column_struct_t *definitions,
                                                   unsigned int count) override;
    int deleteTableImplementation(const SRString &path) override;
    // Replaces the target table's contents (name kept) by the source table's. Inside a
    // transaction's commit the change is part of the transaction's; otherwise the source
    // is read-locked and the target write-locked (in the global order) and the target
    // commits at once. 400 when the source has no data.
    virtual int copyTableContents(SRReference<SRTable> source, SRReference<SRTable> target);

    // Puts the persistent table `from` in place of the table `to` without copying it:
    // one topology commit makes to's entry (its id and access bits kept) name from's
    // file set and drops from's entry; to's old file set goes once that commit is
    // durable (or, after a crash, at the tree's next opening). Handles open on `to` in
    // this process see the new contents; a table opened afterwards anywhere follows
    // the entry. Takes the tree's and both tables' write locks. 0, 400 (either is no
    // table), 25 (a transient tree, the same table, or inside a commit), or the
    // locks' and the commit's codes.
    int installTableFiles(const SRString &from, const SRString &to);
    // Removes, under the tree's write lock, the file sets that no entry names (those a
    // process killed in an install, a copy or a deletion left). 0 or the lock's code.
    int removeUnnamedFiles();
    // Brings a table whose file set is marked replaced to the set its entry names now
    // (SRLocalTable::followFiles), under the tree's read lock unless this thread holds
    // the tree already. 0 or a code.
    int followReplacedFiles(SRLocalTable &table);

    // copyResourcesImplementation with the source tree by reference.
    int copyEntries(SRLocalTree &source, const SRString &from, const SRString &to, unsigned char move,
                    unsigned char overwrite);

    // Opens the table of an entry and caches it (SRException 400 when there is no table
    // entry). The caller holds the tree's lock.
    SRReference<SRTable> cacheTableReference(const SRString &path);
    // Creates a table without the checks of createTableImplementation.
    SRReference<SRTable> commonCreateTable(const SRString &path, sr_column_struct_t *definitions,
                                           unsigned int count);
    // Adds a directory entry of `kind` (force: every missing directory on the way).
    int commonCreateDirectory(const SRString &path, int force, sr_entry_t kind);

    // Frees the names and the array of a listing (the listing itself stays the
    // caller's); 207 for NULL, else 0.
    static int FreeDirectoryList(sr_directory_list_t *listing, unsigned int unused);
    // Makes every missing directory of the path (mode 0755) without following symbolic
    // links; SRException 666 for a full file system, other failures ignored.
    static void createAllDirectoriesInPath(char *path);
    static SRString topologyTableAbsoluteFilesystemPath(const SRString &root);
    // The path below the target root that corresponds to `path` below the source root;
    // 25 when the path is not below the source root.
    static int TargetPath(const SRString &sourceRoot, const SRString &targetRoot, const SRString &path,
                          SRString &result);

    SRTopologyTable *topology() const { return topology_; }
    sr_storage_t storage() const { return storage_; }
    const SRString &fileSystemRoot() const { return root_; }

protected:
    void commonConstructor();

private:
    struct Change;
    SRTopologyTable *openTopology();
    SRTopologyTable *createTopology();
    void removeUnnamedFileSets();
    void recordMove(const SRString &from, const SRString &to);
    int writeMoveRecord();
    void removeMoveRecord();
    void finishPendingMoves();
    SRString tableBase(const char *persistentPath) const;
    char *tableLockPath(const char *persistentPath) const;
    bool isCurrent(SRTable *table, const SRString &path);
    bool heldByThisThread() const;
    void noteHeld(bool held);
    void forgetTable(SRReference<SRTable> table);
    void endChange(bool committed);
    int copyOneTable(SRLocalTree &source, const SRString &from, const SRString &to, bool existing, bool move);
    int copySubtree(SRLocalTree &source, const SRString &from, const SRString &to, unsigned char move,
                    unsigned char overwrite);

    SRTopologyTable *topology_;
    SRString root_;
    sr_storage_t storage_;
    unsigned char create_;
    unsigned char writeHeldForRead_;
    Change *change_;
};

class ZT_EXPORT SRTransientTree : public SRLocalTree {
public:
    SRTransientTree(SRRegistry &registry, const SRString &name);
    ~SRTransientTree() override;
};

// Named by its directory; its files stay when the object goes.
class ZT_EXPORT SRPersistentTree : public SRLocalTree {
public:
    SRPersistentTree(SRRegistry &registry, const SRString &name, const SRString &root, unsigned char create);
    ~SRPersistentTree() override;
};

class ZT_EXPORT SRNestedTree : public SRLocalTree {
public:
    // One mount: named by the mounted tree's name, at an absolute directory.
    class ZT_EXPORT MountPoint : public SRResource {
    public:
        MountPoint(const SRString &name, const SRString &directory);
        ~MountPoint() override;
        int lockRead() override { return 0; }
        int lockWrite(unsigned char) override { return 0; }
        int unlockRead() override { return 0; }
        int unlockWrite() override { return 0; }
        int checkpoint() override { return 0; }
        int synchronize() override { return 0; }
        int recover() override { return 0; }
        const SRString &directory() const { return directory_; }

    private:
        SRString directory_;
    };

    // No mount point covers the path; thrown by nestedTree, never by the public
    // operations.
    class ZT_EXPORT PathNotNested {
    public:
        virtual ~PathNotNested();
    };

    SRNestedTree(SRRegistry &registry, const SRString &name);
    // Unmounts everything: its transient trees leave the registry's cache, and so do its
    // persistent trees that nobody else uses.
    ~SRNestedTree() override;

    using SRTree::copyResources;
    using SRTree::copyTable;

    SRReference<SRTable> tableReference(const SRString &path) override;
    SRReference<SRTable> tableReference(const SRString &path, unsigned int unlocked) override;
    int dump() override;
    // 205 (the directory lies in a mounted tree), 200 (no such directory), 203 (the mount
    // directory exists), -1 (that tree is mounted here already), or the tree's failure.
    int nestTransientTree(const SRString &directory, const SRString &name) override;
    int nestPersistentTree(const SRString &directory, const SRString &name, const SRString &fsPath,
                           unsigned char create) override;
    // 200 when no mount point covers the path, 25 when it lies below one.
    int unnestTree(const SRString &path) override;
    // Throws PathNotNested when no mount point covers the absolute path.
    SRReference<SRTree> nestedTree(const SRString &path, SRString &rest) override;
    int copyResources(const SRString &from, const SRString &to, unsigned char move, unsigned char overwrite) override;
    int copyTable(SRReference<SRTable> table, const SRString &to, unsigned char move,
                  unsigned char overwrite) override;
    int createDirectoryImplementation(const SRString &path, int force) override;
    int deleteDirectoryImplementation(const SRString &path, int recursive) override;
    int listDirectoryImplementation(const SRString &path, sr_directory_list_t *listing,
                                    unsigned int recursive) override;
    int isInDirectoryImplementation(const SRString &directory, const SRString &name,
                                    sr_entry_list_t *answer) override;
    SRReference<SRTable> createTableImplementation(const SRString &path, sr_column_struct_t *definitions,
                                                   unsigned int count) override;
    int deleteTableImplementation(const SRString &path) override;

    // As nestedTree, also giving the mount point's name.
    SRReference<SRTree> nestedTreeGetResourceName(const SRString &path, SRString &rest, SRString &name);
    // The name a transient tree mounted at directory M of this tree gets: unique among
    // the nested trees of the process, living or not.
    SRString transientMountName(const SRString &directory) const;

private:
    int nest(const SRString &directory, const SRString &name, const SRString *fsPath, unsigned char create);
    void dropMount(const SRString &name);

    unsigned long long serial_; // this object's number, for its transient mounts' names
    SRResourceCache<SRTree> mountedTrees_;
    SRResourceCache<MountPoint> mountPoints_;
};

#endif // SR_TREE_H
