// Local trees: every directory, table and mount point is a row of the topology table, and
// every table is opened from its entry and cached. A persistent tree keeps both under
// its directory and orders processes by flock on their ".lock" files; it is opened or
// created while the creation lock is held, so the topology table is made once.
//
// A change to the tree (between checkpoint and synchronize or recover) also records the
// tables it made and the ones it deleted: a roll-back removes the former (files and all)
// and puts the latter back in the cache; only a commit marks deleted tables deleted.
#include <SRRegistry.h>
#include <SRTree.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "sr_files.h"
#include "sr_internal.h"
#include "sr_move_record.h"
#include "sr_requests.h"
#include "sr_tree_internal.h"

struct SRLocalTree::Change {
    bool open = false;
    std::vector<SRReference<SRTable>> created;
    std::vector<SRReference<SRTable>> deleted;
    std::vector<sr_moves::Move> moves; // onto existing tables, for the pending-moves record
    bool recorded = false;             // the record is on disk
};

namespace {

const char *const kCreationLock = "/Metadata/registry_creation_lock_file";

using Entry = SRTopologyTable::Entry;

void makeDirectories(const SRString &path)
{
    int error = sr_files::makeDirectories(path);
    if (error == ENOSPC || error == EDQUOT)
        throw SRException(sr_code::kDiskFull);
}

char *heapCopy(const SRString &text)
{
    char *copy = strdup(text);
    if (!copy)
        throw SRException(SR_CANNOT_MALLOC);
    return copy;
}

// The lock of a persistent tree, made once its directories exist, so that its lock file
// can be created before the first lock is taken.
SRRWLock *persistentTreeLock(const SRString &root)
{
    makeDirectories(root + "/Metadata");
    makeDirectories(root + "/Data");
    return new SRRWLock(heapCopy(SRLocalTree::topologyTableAbsoluteFilesystemPath(root) + ".lock"));
}

// The creation lock file, held exclusively until the descriptor is closed. A reader
// without write permission locks the existing file read-only.
int lockCreation(const SRString &root)
{
    SRString path = root + kCreationLock;
    int fd = sr_files::open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = sr_files::open(path, O_RDONLY);
    if (fd < 0)
        throw SRException(errno == ENOSPC || errno == EDQUOT ? sr_code::kDiskFull : SR_NO_PERMISSION);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

SRString canonical(const SRString &path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? SRString(resolved) : path;
}

// Five decimal numbers, each perhaps negative, joined by "." (PersistentNameFromResourceId).
bool isTableFileName(const char *name)
{
    for (int part = 0; part < 5; ++part) {
        if (part > 0 && *name++ != '.')
            return false;
        if (*name == '-')
            ++name;
        const char *digits = name;
        while (*name >= '0' && *name <= '9')
            ++name;
        if (name == digits || name - digits > 20)
            return false;
    }
    return *name == 0;
}

bool isRegularFile(const SRString &path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The root entry every tree has from its creation, committed.
void addRootEntry(SRTopologyTable &topology)
{
    int rc = topology.checkpoint(1, 0);
    if (rc == 0) {
        try {
            rc = topology.addEntry(Entry("/", SR_DIRECTORY, 0, ""));
        } catch (...) {
            topology.recover();
            throw;
        }
        rc = rc == 0 ? topology.synchronize() : (topology.recover(), rc);
    }
    if (rc != 0)
        throw SRException(rc);
}

// Whether the state area that the key of the file set at base names still holds the
// fill pattern: the table was never committed (its creation was cut short).
bool neverCommitted(const SRString &base)
{
    unsigned char key = 0;
    int fd = sr_files::open(base + ".key", O_RDONLY);
    if (fd < 0)
        return false;
    bool read = pread(fd, &key, 1, 0) == 1;
    close(fd);
    if (!read)
        return false;
    fd = sr_files::open(base + (key ? ".state.1" : ".state.0"), O_RDONLY);
    if (fd < 0)
        return false;
    unsigned char state[sizeof(SRStateLayout)];
    bool whole = pread(fd, state, sizeof state, 0) == static_cast<ssize_t>(sizeof state);
    close(fd);
    if (!whole)
        return false;
    for (size_t i = 0; i < sizeof state; ++i)
        if (state[i] != static_cast<unsigned char>(i))
            return false;
    return true;
}

} // namespace

using sr_tree::below;
using sr_tree::startsWith;

// ---- Construction ---------------------------------------------------------------------

SRLocalTree::SRLocalTree(SRRegistry &registry, const SRString &name)
    : SRTree(registry, name, new SRRWLock(nullptr)), topology_(nullptr), storage_(SR_TRANSIENT), create_(0),
      writeHeldForRead_(0), change_(new Change)
{
    try {
        topology_ = new SRTopologyTable(name, SR_TRANSIENT, in_, out_);
        commonConstructor();
    } catch (...) {
        delete topology_;
        delete change_;
        throw;
    }
}

SRLocalTree::SRLocalTree(SRRegistry &registry, const SRString &name, const SRString &root, unsigned char create)
    : SRTree(registry, name, persistentTreeLock(root)), topology_(nullptr), root_(root), storage_(SR_PERSISTENT),
      create_(create), writeHeldForRead_(0), change_(new Change)
{
    int creationLock = -1;
    try {
        setOrderKey(canonical(root));
        // Always held, create flag or not: a topology table made twice would be lost.
        creationLock = lockCreation(root);
        int rc = lock_->lockWrite(1, 0);
        if (rc != 0)
            throw SRException(rc);
        try {
            topology_ = openTopology();
            if (!topology_)
                topology_ = createTopology();
            finishPendingMoves();
            removeUnnamedFileSets();
        } catch (...) {
            lock_->unlockWrite();
            throw;
        }
        lock_->unlockWrite();
        close(creationLock);
    } catch (...) {
        delete topology_;
        delete change_;
        if (creationLock >= 0)
            close(creationLock);
        throw;
    }
}

// The tree's topology table, or none when the tree was never made whole: no key file, or
// what a creation cut short by an older engine left (a table never committed, or one
// without even its root entry).
SRTopologyTable *SRLocalTree::openTopology()
{
    const SRString base = topologyTableAbsoluteFilesystemPath(root_);
    if (!isRegularFile(base + ".key") || neverCommitted(base))
        return nullptr;
    sr_files::removeFileSet(base + ".new"); // a creation killed after its last rename leaves its lock file
    std::unique_ptr<SRTopologyTable> topology(new SRTopologyTable(base, in_, out_));
    Entry root;
    if (!topology->locateEntry("/", root) && topology->getNumberOfRows() == 0)
        return nullptr;
    return topology.release();
}

// Makes the topology table under another name, with its root entry, and renames it into
// place when it is whole: the generation files first, the key file last, so that a key
// file under the real name always belongs to a whole table. The caller holds the
// creation lock, so nobody else makes or opens the tree meanwhile.
SRTopologyTable *SRLocalTree::createTopology()
{
    const SRString base = topologyTableAbsoluteFilesystemPath(root_);
    const SRString aside = base + ".new";
    sr_files::Directory metadata(root_ + "/Metadata");
    if (!metadata.ok())
        throw SRException(sr_files::openError(errno));
    // What an unfinished creation left; the tree's lock file is held and stays.
    sr_files::removeFileSet(aside);
    sr_files::removeFileSet(base, true);
    {
        SRTopologyTable made(base, SR_PERSISTENT, aside, in_, out_);
        try {
            addRootEntry(made);
        } catch (...) {
            made.markDeleted();
            throw;
        }
    }
    const std::string from = "TopologyTable.new", to = "TopologyTable";
    int error = 0;
    for (const char *suffix : sr_files::kFileSetSuffixes) {
        if (std::strcmp(suffix, ".key") != 0 && std::strcmp(suffix, ".lock") != 0 && error == 0)
            error = metadata.rename(from + suffix, to + suffix);
    }
    if (error == 0)
        error = metadata.sync();
    if (error == 0)
        error = metadata.rename(from + ".key", to + ".key");
    if (error == 0)
        error = metadata.sync();
    metadata.unlink(from + ".lock");
    if (error != 0)
        throw SRException(error == ENOSPC || error == EDQUOT ? sr_code::kDiskFull : SR_FILE_WRITE_ERROR);
    return new SRTopologyTable(base, in_, out_);
}

// Removes every table file set in R/Data that no topology row names: those of tables
// whose creation or copy was killed before the topology committed, and of tables whose
// deletion was killed after it. The caller holds the tree's write lock, under which
// every table of the tree is made and deleted, so no change in flight is touched.
// Files of any other name stay.
void SRLocalTree::removeUnnamedFileSets()
{
    std::set<std::string> named;
    for (const Entry &e : sr_tree::EntriesBelow(topology_, "/"))
        if (e.type() == SR_TABLE)
            named.insert(e.persistentPath());
    sr_files::Directory data(root_ + "/Data");
    std::string base;
    std::vector<std::string> unnamed;
    for (const std::string &file : data.names())
        if (sr_files::fileSetBase(file, base) && isTableFileName(base.c_str()) && !named.count(base))
            unnamed.push_back(file);
    // A process may still have such a set open (its install was killed before the
    // removal): marked first, it follows the entry instead of reading removed files.
    for (const std::string &file : unnamed)
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".key") == 0)
            SRTableMaps::MarkReplaced(root_ + "/Data/" + file.c_str(), true);
    for (const std::string &file : unnamed)
        data.unlink(file);
}

SRLocalTree::~SRLocalTree()
{
    delete topology_;
    delete change_;
}

void SRLocalTree::commonConstructor() { addRootEntry(*topology_); }

void SRLocalTree::createAllDirectoriesInPath(char *path) { makeDirectories(path); }

SRString SRLocalTree::topologyTableAbsoluteFilesystemPath(const SRString &root)
{
    return root + "/Metadata/TopologyTable";
}

// ---- Locks and changes ----------------------------------------------------------------

namespace {
// The trees whose lock this thread holds: a table following its entry takes the tree's
// read lock only when the thread does not hold it already.
thread_local std::vector<const SRLocalTree *> treesHeld;
} // namespace

bool SRLocalTree::heldByThisThread() const
{
    return std::find(treesHeld.begin(), treesHeld.end(), this) != treesHeld.end();
}

void SRLocalTree::noteHeld(bool held)
{
    if (held) {
        treesHeld.push_back(this);
    } else if (auto it = std::find(treesHeld.rbegin(), treesHeld.rend(), this); it != treesHeld.rend()) {
        treesHeld.erase(std::next(it).base());
    }
}

int SRLocalTree::lockRead()
{
    int rc = SRTree::lockRead();
    if (rc != 0)
        return rc;
    if (lock_->hasLockFile()) {
        rc = topology_->obtainCurrentMaps();
        if (rc != 0) {
            SRTree::unlockRead();
            return rc;
        }
    }
    noteHeld(true);
    return 0;
}

// A writer sees what other processes committed too, also when it only looks up (a write
// lock without a change).
int SRLocalTree::lockWrite(unsigned char flag)
{
    int rc = SRTree::lockWrite(0);
    if (rc != 0)
        return rc;
    if (lock_->hasLockFile()) {
        rc = topology_->obtainCurrentMaps();
        if (rc != 0) {
            SRTree::unlockWrite();
            return rc;
        }
    }
    writeHeldForRead_ = flag;
    noteHeld(true);
    return 0;
}

int SRLocalTree::unlockRead()
{
    if (writeHeldForRead_)
        return unlockWrite();
    noteHeld(false);
    if (lock_->hasLockFile())
        topology_->releaseCurrentMaps();
    return SRTree::unlockRead();
}

int SRLocalTree::unlockWrite()
{
    writeHeldForRead_ = 0;
    noteHeld(false);
    if (lock_->hasLockFile())
        topology_->releaseCurrentMaps();
    return SRTree::unlockWrite();
}

int SRLocalTree::checkpoint()
{
    int rc = topology_->checkpoint(1, 0);
    if (rc == 0) {
        change_->created.clear();
        change_->deleted.clear();
        change_->moves.clear();
        change_->recorded = false;
        change_->open = true;
    }
    return rc;
}

int SRLocalTree::synchronize()
{
    int rc = topology_->synchronize();
    endChange(rc == 0);
    return rc;
}

int SRLocalTree::recover()
{
    int rc = topology_->recover();
    endChange(false);
    return rc;
}

void SRLocalTree::endChange(bool committed)
{
    Change change;
    std::swap(change, *change_);
    change_->open = false;
    // Committed, the moves are whole; rolled back, they never happened.
    if (change.recorded)
        removeMoveRecord();
    if (committed) {
        for (SRReference<SRTable> &t : change.deleted)
            t->markDeleted();
        return;
    }
    auto madeHere = [&](const SRTable *t) {
        for (const SRReference<SRTable> &c : change.created)
            if (c.object() == t)
                return true;
        return false;
    };
    for (SRReference<SRTable> &t : change.created) {
        cacheRemoveObject(t.object());
        t->markDeleted(); // its file set goes with the last reference
    }
    for (SRReference<SRTable> &t : change.deleted) {
        if (madeHere(t.object()))
            continue;
        try {
            cacheInsert(t);
        } catch (const SRException &) {
            // a table of that name is cached: it is the one the entry names
        }
    }
}

// ---- The pending-moves record (sr_move_record.h) ------------------------------------

// Lists a move of the table `from` onto the existing table `to` of this tree in the
// record that the change writes before it commits its first table.
void SRLocalTree::recordMove(const SRString &from, const SRString &to)
{
    if (storage_ != SR_PERSISTENT)
        return;
    Entry source, target;
    if (!topology_->locateEntry(from, source) || !topology_->locateEntry(to, target))
        return; // refused further on
    const bool first = change_->moves.empty();
    change_->moves.push_back({static_cast<const char *>(from), source.persistentPath(), static_cast<const char *>(to),
                              target.persistentPath()});
    if (first)
        if (int rc = sr_internal::BeforeTablesCommit([this] { return writeMoveRecord(); }))
            throw SRException(rc);
}

// The record, whole: aside, synced, renamed into place, the directory synced.
int SRLocalTree::writeMoveRecord()
{
    std::vector<uint8_t> bytes = sr_moves::Encode(change_->moves);
    if (bytes.empty())
        return SR_INVALID_PATHNAME;
    const std::string aside = std::string(sr_moves::kRecordName) + ".new";
    sr_files::Directory metadata(root_ + "/Metadata");
    int fd = sr_files::open(root_ + "/Metadata/" + aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error = fd < 0 ? errno : sr_files::pwriteAll(fd, bytes.data(), bytes.size(), 0);
    if (error == 0)
        error = sr_files::dataSync(fd);
    if (fd >= 0)
        close(fd);
    if (error == 0)
        error = metadata.rename(aside, sr_moves::kRecordName);
    if (error == 0)
        error = metadata.sync();
    if (error != 0) {
        metadata.unlink(aside);
        return error == ENOSPC || error == EDQUOT ? sr_code::kDiskFull : SR_FILE_WRITE_ERROR;
    }
    change_->recorded = true;
    return 0;
}

// Durably: a record that came back after a crash would redo a move rolled back.
void SRLocalTree::removeMoveRecord()
{
    sr_files::Directory metadata(root_ + "/Metadata");
    if (metadata.unlink(sr_moves::kRecordName) == 0)
        metadata.sync();
}

// At opening, under the creation lock and the tree's write lock: every move of a
// record left behind whose source entry still names its files is finished. The target
// is given the source's contents (again: it may hold them already, or its old ones),
// then the source entries go in one topology commit and the record is removed. A move
// whose entries no longer name the recorded files committed before the kill.
void SRLocalTree::finishPendingMoves()
{
    const SRString path = root_ + "/Metadata/" + sr_moves::kRecordName;
    sr_files::Directory metadata(root_ + "/Metadata");
    metadata.unlink(std::string(sr_moves::kRecordName) + ".new");
    std::vector<uint8_t> bytes;
    int fd = sr_files::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    // Nothing the engine wrote (a record lists a change's moves in a few bytes each).
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) {
        close(fd);
        return;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    ssize_t got = bytes.empty() ? 0 : pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    std::vector<sr_moves::Move> moves;
    if (got != static_cast<ssize_t>(bytes.size()) || !sr_moves::Decode(bytes.data(), bytes.size(), moves)) {
        removeMoveRecord(); // never renamed into place whole: nothing was committed after it
        return;
    }
    auto names = [&](const std::string &p, const std::string &set) {
        Entry e;
        return topology_->locateEntry(p.c_str(), e) && e.type() == SR_TABLE && set == e.persistentPath() &&
               isTableFileName(set.c_str());
    };
    // A move that cannot be finished (a damaged source, a full disk) keeps both entries:
    // the table is then under two names, never under none, and the tree still opens.
    std::vector<const sr_moves::Move *> copied;
    for (const sr_moves::Move &m : moves) {
        if (!names(m.from, m.fromSet) || !names(m.to, m.toSet))
            continue;
        const SRString from = tableBase(m.fromSet.c_str()), to = tableBase(m.toSet.c_str());
        try {
            std::unique_ptr<char[]> flat;
            {
                sr_files::FileLock shared(from + ".lock", LOCK_SH);
                SRTableDat source(from, in_, out_);
                flat.reset(new char[SRTableDat::Sizeof(&source)]);
                SRTableDat::Flatten(&source, flat.get());
            }
            sr_files::FileLock exclusive(to + ".lock", LOCK_EX);
            SRTableDat target(to, in_, out_);
            SRTableDat::Unflatten(&target, flat.get(), m.to.c_str());
            copied.push_back(&m);
        } catch (const SRException &) {
        }
    }
    if (!copied.empty()) {
        int rc = topology_->checkpoint(1, 0);
        for (const sr_moves::Move *m : copied)
            if (rc == 0)
                rc = topology_->deleteEntry(const_cast<char *>(m->from.c_str()), 0, 1, 0);
        rc = rc == 0 ? topology_->synchronize() : (topology_->recover(), rc);
        if (rc != 0)
            throw SRException(rc);
    }
    removeMoveRecord();
}

// A table leaves the cache now; it is marked deleted when the change commits.
void SRLocalTree::forgetTable(SRReference<SRTable> table)
{
    cacheRemoveObject(table.object());
    if (change_->open)
        change_->deleted.push_back(table);
    else
        table->markDeleted();
}

// ---- Tables -----------------------------------------------------------------------------

SRString SRLocalTree::tableBase(const char *persistentPath) const { return root_ + "/Data/" + persistentPath; }

char *SRLocalTree::tableLockPath(const char *persistentPath) const
{
    return storage_ == SR_PERSISTENT ? heapCopy(tableBase(persistentPath) + ".lock") : nullptr;
}

// Another process may have deleted, or deleted and made anew, the table that a cached
// object stands for: the entry must still name its files.
bool SRLocalTree::isCurrent(SRTable *table, const SRString &path)
{
    if (storage_ != SR_PERSISTENT)
        return true;
    auto *local = dynamic_cast<SRLocalTable *>(table);
    Entry entry;
    if (!local || !local->tableData() || !topology_->locateEntry(path, entry) || entry.type() != SR_TABLE)
        return false;
    return local->tableData()->path() == tableBase(entry.persistentPath());
}

SRTree::Iterator SRLocalTree::iterator(const SRString &path)
{
    return Iterator(topology_, absolutePath(path), &tableCache_);
}

SRReference<SRTable> SRLocalTree::tableReference(const SRString &path)
{
    SRString abs = absolutePath(path);
    if (sr_internal::HeldMode(this) != 0)
        return tableReference(abs, 0); // the running commit holds the tree
    {
        ReadOperation read(this);
        SRReference<SRTable> cached = cacheFind(abs);
        if (cached && isCurrent(cached.object(), abs))
            return cached;
    }
    WriteLock write(this);
    return cacheTableReference(abs);
}

SRReference<SRTable> SRLocalTree::tableReference(const SRString &path, unsigned int)
{
    return cacheTableReference(absolutePath(path));
}

SRReference<SRTable> SRLocalTree::cacheTableReference(const SRString &path)
{
    if (SRReference<SRTable> cached = cacheFind(path)) {
        if (isCurrent(cached.object(), path))
            return cached;
        // Put in place of another set by another process: the object takes the new set,
        // so that the handles open on it go on.
        if (auto *local = dynamic_cast<SRLocalTable *>(cached.object()); local && local->filesReplaced())
            if (followReplacedFiles(*local) == 0 && isCurrent(local, path))
                return cached;
        // Gone in another process: the object refuses its operations from now on.
        cached->SRResource::markDeleted();
        cacheRemoveObject(cached.object());
    }
    Entry entry;
    if (!topology_->locateEntry(path, entry) || entry.type() != SR_TABLE)
        throw SRException(SR_NO_TABLE);
    SRTableDat *data;
    if (storage_ == SR_TRANSIENT) {
        data = new SRTableDat(path, SR_TRANSIENT, SRString(), in_, out_, 0);
    } else if (storage_ == SR_PERSISTENT) {
        // The name comes from a record: only the form this engine gives table files is
        // taken, and a table whose files are gone is not made again by opening it.
        if (!isTableFileName(entry.persistentPath()))
            throw SRException(sr_code::kInternal);
        SRString base = tableBase(entry.persistentPath());
        if (!sr_files::exists(base + ".key"))
            throw SRException(SR_NO_TABLE);
        // Read while no other process is in the middle of a commit.
        sr_files::FileLock shared(base + ".lock", LOCK_SH);
        data = new SRTableDat(base, in_, out_);
    } else {
        throw SRException(SR_NO_TABLE);
    }
    char *lockPath = nullptr;
    try {
        lockPath = tableLockPath(entry.persistentPath());
    } catch (...) {
        delete data;
        throw;
    }
    auto *table = new SRLocalTable(path, this, data, lockPath);
    try {
        return cacheInsert(table);
    } catch (...) {
        delete table;
        throw;
    }
}

SRReference<SRTable> SRLocalTree::commonCreateTable(const SRString &path, sr_column_struct_t *definitions,
                                                    unsigned int count)
{
    zt_resource_handle_t handle;
    CreateResourceHandle(&handle);
    SRString file;
    std::unique_ptr<SRTableDat> data;
    if (storage_ == SR_PERSISTENT) {
        file = SRTopologyTable::PersistentNameFromResourceId(&handle);
        data.reset(new SRTableDat(path, SR_PERSISTENT, tableBase(file), in_, out_, 0));
    } else if (storage_ == SR_TRANSIENT) {
        data.reset(new SRTableDat(path, SR_TRANSIENT, SRString(), in_, out_, 0));
    } else {
        throw SRException(sr_code::kInternal);
    }
    // From here on a failure takes the new file set with it.
    auto fail = [&](int rc) {
        data->markDeleted();
        throw SRException(rc);
    };
    int rc = data->checkpoint(1, 0);
    if (rc == 0) {
        try {
            rc = data->addColumns(definitions, count, 1);
        } catch (const SRException &e) {
            rc = sr_requests::CodeOf(e);
        }
        rc = rc == 0 ? data->synchronize() : (data->recover(), rc);
    }
    // The new files' names are durable before a topology commit can name them (also
    // those of a set whose contents are not: a crash leaves it damaged, not gone).
    if (rc == 0 && storage_ == SR_PERSISTENT) {
        int error = sr_files::Directory(root_ + "/Data").sync();
        if (error != 0)
            rc = error == ENOSPC || error == EDQUOT ? sr_code::kDiskFull : SR_FILE_WRITE_ERROR;
        else
            data->tableMaps()->noteNamesDurable();
    }
    if (rc != 0)
        fail(rc);
    try {
        rc = topology_->addEntry(Entry(path, SR_TABLE, 0, file));
    } catch (const SRException &e) {
        rc = sr_requests::CodeOf(e);
    }
    if (rc != 0)
        fail(rc);
    // A cached object of that name stands for a table that another process deleted.
    if (SRReference<SRTable> stale = cacheFind(path)) {
        stale->SRResource::markDeleted();
        cacheRemoveObject(stale.object());
    }
    char *lockPath = nullptr;
    try {
        lockPath = tableLockPath(file);
    } catch (const SRException &e) {
        fail(e.code());
    }
    SRLocalTable *table;
    try {
        table = new SRLocalTable(path, this, data.release(), lockPath);
    } catch (...) {
        // The data went with the failed construction; its files go now.
        if (storage_ == SR_PERSISTENT)
            sr_files::removeFileSet(tableBase(file));
        throw;
    }
    SRReference<SRTable> result;
    try {
        result = cacheInsert(table);
    } catch (...) {
        table->markDeleted();
        delete table;
        throw;
    }
    // Kept only when the change it belongs to commits.
    if (change_->open)
        change_->created.push_back(result);
    return result;
}

SRReference<SRTable> SRLocalTree::createTableImplementation(const SRString &path, sr_column_struct_t *definitions,
                                                            unsigned int count)
{
    if (!definitions || count == 0)
        throw SRException(SR_KEY_EXPECTED);
    for (unsigned int i = 0; i < count; ++i)
        if (int rc = CheckFieldType(definitions[i].type))
            throw SRException(rc);
    SRPath parsed(path);
    parsed.parse();
    if (parsed.trailingSlash())
        throw SRException(SR_INVALID_PATHNAME);
    Entry entry;
    if (!topology_->locateEntry(parsed.parent(), entry) || entry.type() != SR_DIRECTORY)
        throw SRException(SR_NO_DIRECTORY);
    if (topology_->locateEntry(path, entry))
        throw SRException(SR_TABLE_EXISTS);
    return commonCreateTable(path, definitions, count);
}

namespace {

// The codes of a table's file set that is there but cannot be opened as a table, as
// opposed to one that is gone (SR_NO_TABLE) or may not or cannot now be opened
// (permissions, a full disk, no memory).
bool isDamage(int code)
{
    return code == sr_code::kInternal || code == SR_FILE_STAT_ERROR || code == SR_MMAP_ERROR;
}

} // namespace

int SRLocalTree::deleteTableImplementation(const SRString &path)
{
    int rc;
    try {
        SRReference<SRTable> table;
        try {
            table = tableReference(path, 0);
        } catch (const SRException &e) {
            // A table whose files are damaged (a copy that a crash caught before it
            // was made durable) still goes: its entry now, its files at the tree's next
            // opening (removeUnnamedFileSets).
            Entry entry;
            if (storage_ != SR_PERSISTENT || !isDamage(e.code()) || !topology_->locateEntry(absolutePath(path), entry) ||
                entry.type() != SR_TABLE)
                throw;
        }
        if (table)
            forgetTable(table);
        rc = topology_->deleteEntry(path, 0, 1, 0);
    } catch (const SRException &e) {
        rc = sr_requests::CodeOf(e);
    }
    return rc == SR_NO_ENTRY ? SR_NO_TABLE : rc;
}

int SRLocalTree::followReplacedFiles(SRLocalTable &table)
{
    if (storage_ != SR_PERSISTENT)
        return 0;
    try {
        std::optional<ReadOperation> read;
        if (!heldByThisThread())
            read.emplace(this); // installs take the tree's write lock: none runs meanwhile
        Entry entry;
        const bool named = topology_->locateEntry(table.name(), entry) && entry.type() == SR_TABLE &&
                           isTableFileName(entry.persistentPath());
        const SRString base = named ? tableBase(entry.persistentPath()) : SRString();
        return table.followFiles(named ? &base : nullptr, named ? tableLockPath(entry.persistentPath()) : nullptr,
                                 in_, out_);
    } catch (const SRException &e) {
        return sr_requests::CodeOf(e);
    }
}

int SRLocalTree::installTableFiles(const SRString &fromPath, const SRString &toPath)
{
    if (storage_ != SR_PERSISTENT || sr_internal::InCommit())
        return SR_ILLEGAL_OPERATION;
    const SRString from = absolutePath(fromPath), to = absolutePath(toPath);
    if (from == to)
        return SR_ILLEGAL_OPERATION;
    int rc = lockWrite(0);
    if (rc != 0)
        return rc;
    SRReference<SRTable> source, target;
    try {
        source = cacheTableReference(from);
        target = cacheTableReference(to);
    } catch (const SRException &e) {
        unlockWrite();
        return sr_requests::CodeOf(e);
    }
    auto *s = dynamic_cast<SRLocalTable *>(source.object());
    auto *t = dynamic_cast<SRLocalTable *>(target.object());
    if (!s || !t || !s->tableData() || !t->tableData()) {
        unlockWrite();
        return SR_NO_TABLE;
    }
    // Both write-locked, so that no commit of either, here or in another process, runs
    // across the switch.
    SRTable *first = sr_internal::LockOrderBefore(s, t) ? static_cast<SRTable *>(s) : t;
    SRTable *second = first == s ? static_cast<SRTable *>(t) : s;
    rc = first->lockWrite(0);
    if (rc == 0) {
        rc = second->lockWrite(0);
        if (rc != 0)
            first->unlockWrite();
    }
    if (rc != 0) {
        unlockWrite();
        return rc;
    }
    // Processes that have the table open find the mark on their next access and follow
    // the entry; it goes before the commit, which they see only after it.
    rc = t->tableData()->tableMaps()->markReplaced(true);
    if (rc == 0)
        rc = checkpoint();
    if (rc == 0) {
        try {
            Entry fromEntry, toEntry;
            if (!topology_->locateEntry(from, fromEntry) || fromEntry.type() != SR_TABLE ||
                !topology_->locateEntry(to, toEntry) || toEntry.type() != SR_TABLE)
                rc = SR_NO_TABLE;
            if (rc == 0)
                rc = topology_->deleteEntry(from, 0, 1, 0);
            if (rc == 0)
                rc = topology_->deleteEntry(to, 0, 1, 0);
            if (rc == 0)
                rc = topology_->addEntry(
                    Entry(to, SR_TABLE, toEntry.acls(), fromEntry.persistentPath(), toEntry.id()));
        } catch (const SRException &e) {
            rc = sr_requests::CodeOf(e);
        }
        rc = rc == 0 ? synchronize() : (recover(), rc);
    }
    if (rc != 0)
        t->tableData()->tableMaps()->markReplaced(false);
    if (rc == 0) {
        // The target's object takes the installed files, so that its open handles go on;
        // the source's object now holds the old ones, which go with its last reference.
        t->exchangeFiles(*s);
        cacheRemoveObject(s);
        s->markDeleted();
    }
    second->unlockWrite();
    first->unlockWrite();
    unlockWrite();
    return rc;
}

int SRLocalTree::removeUnnamedFiles()
{
    if (storage_ != SR_PERSISTENT)
        return 0;
    int rc = lockWrite(0);
    if (rc != 0)
        return rc;
    try {
        removeUnnamedFileSets();
    } catch (const SRException &e) {
        rc = sr_requests::CodeOf(e);
    }
    unlockWrite();
    return rc;
}

// ---- Directories ----------------------------------------------------------------------

int SRLocalTree::createDirectoryImplementation(const SRString &path, int force)
{
    return commonCreateDirectory(path, force, SR_DIRECTORY);
}

int SRLocalTree::commonCreateDirectory(const SRString &path, int force, sr_entry_t kind)
{
    SRPath parsed(path);
    parsed.parse();
    Entry entry;
    if (!force) {
        if (!topology_->locateEntry(parsed.parent(), entry) || entry.type() != SR_DIRECTORY)
            return SR_NO_DIRECTORY;
        int rc = topology_->addEntry(Entry(path, kind, 0, ""));
        return rc == SR_DUPLICATE_KEY ? SR_DIRECTORY_EXISTS : rc;
    }
    // Every prefix /a, /a/b, ... up to the path: directories until the first missing one.
    std::vector<SRString> prefixes;
    SRString prefix;
    for (unsigned int i = 0; i < parsed.count(); ++i) {
        prefix += SRString("/") + parsed.component(i);
        prefixes.push_back(prefix);
    }
    size_t missing = prefixes.size();
    for (size_t i = 0; i < prefixes.size(); ++i) {
        if (!topology_->locateEntry(prefixes[i], entry)) {
            missing = i;
            break;
        }
        if (entry.type() != SR_DIRECTORY)
            return SR_NO_DIRECTORY;
    }
    if (prefixes.empty())
        return 0; // the root
    if (missing == prefixes.size())
        return SR_DIRECTORY_EXISTS;
    for (size_t i = missing; i < prefixes.size(); ++i)
        topology_->addEntry(Entry(prefixes[i], SR_DIRECTORY, 0, ""));
    return 0;
}

std::vector<SRTopologyTable::Entry> sr_tree::EntriesBelow(SRTopologyTable *topology, const SRString &d)
{
    std::vector<Entry> found;
    SRString inside = below(d);
    SRTopologyTable::Iterator it(topology, d);
    it.first("");
    while (it++) {
        Entry e;
        it.getEntry(e);
        if (startsWith(e.path(), inside) && std::strcmp(e.path(), "/") != 0)
            found.push_back(e);
    }
    return found;
}

int SRLocalTree::deleteDirectoryImplementation(const SRString &path, int recursive)
{
    Entry entry;
    if (!topology_->locateEntry(path, entry) || entry.type() != SR_DIRECTORY)
        return SR_NO_DIRECTORY;
    std::vector<Entry> inside = sr_tree::EntriesBelow(topology_, path);
    if (!recursive) {
        if (!inside.empty())
            return SR_DIRECTORY_NOT_EMPTY;
        return topology_->deleteEntry(path, 0, 0, 1);
    }
    for (const Entry &e : inside)
        if (e.type() == SR_TABLE)
            forgetTable(tableReference(e.path(), 0));
    return topology_->deleteEntry(path, 1, 1, 1);
}

int SRLocalTree::listDirectoryImplementation(const SRString &path, sr_directory_list_t *listing,
                                             unsigned int recursive)
{
    if (!listing)
        return SR_NULL_POINTER;
    return topology_->listDirectory(path, listing, storage_, recursive);
}

int SRLocalTree::isInDirectoryImplementation(const SRString &directory, const SRString &name,
                                             sr_entry_list_t *answer)
{
    if (!answer)
        return SR_NULL_POINTER;
    Entry entry;
    if (!topology_->locateEntry(directory, entry) || entry.type() != SR_DIRECTORY)
        return SR_NO_DIRECTORY;
    SRString full;
    if (name[0] == '/') {
        SRString inside = below(directory);
        if (!startsWith(name, inside) || name.length() == inside.length() || name[inside.length()] == '/')
            return SR_NO_ENTRY;
        full = name;
    } else {
        full = directory[directory.length() - 1] == '/' ? directory + name : directory + "/" + name;
    }
    if (!topology_->locateEntry(full, entry))
        return SR_NO_ENTRY;
    const bool persistent = storage_ == SR_PERSISTENT || storage_ == SR_REMOTE;
    const bool transient = storage_ == SR_TRANSIENT;
    if (entry.type() == SR_TABLE)
        *answer = persistent ? SR_PERSISTENT_TABLE : transient ? SR_TRANSIENT_TABLE : SR_UNKNOWN_ENTRY_LIST;
    else if (entry.type() == SR_DIRECTORY)
        *answer = persistent ? SR_PERSISTENT_DIRECTORY : transient ? SR_TRANSIENT_DIRECTORY : SR_UNKNOWN_ENTRY_LIST;
    else
        return SR_NO_ENTRY;
    return 0;
}

int SRLocalTree::FreeDirectoryList(sr_directory_list_t *listing, unsigned int)
{
    if (!listing)
        return SR_NULL_POINTER;
    for (zt_uint32_t i = 0; listing->list && i < listing->length; ++i)
        std::free(listing->list[i].name);
    std::free(listing->list);
    listing->list = nullptr;
    listing->length = 0;
    return 0;
}

int SRLocalTree::dump()
{
    ReadOperation read(this);
    int rc = topology_->dump(std::cout);
    std::cout.flush();
    return rc;
}

int SRLocalTree::TargetPath(const SRString &sourceRoot, const SRString &targetRoot, const SRString &path,
                            SRString &result)
{
    if (!startsWith(path, sourceRoot))
        return SR_ILLEGAL_OPERATION;
    const char *rest = static_cast<const char *>(path) + sourceRoot.length();
    const bool fromRoot = sourceRoot == "/", toRoot = targetRoot == "/";
    if (fromRoot && toRoot)
        result = path;
    else if (fromRoot)
        result = targetRoot + path;
    else if (toRoot)
        result = *rest ? SRString(rest) : SRString("/");
    else
        result = targetRoot + rest;
    return 0;
}

// ---- The two kinds of local tree --------------------------------------------------------

SRTransientTree::SRTransientTree(SRRegistry &registry, const SRString &name) : SRLocalTree(registry, name) {}

SRTransientTree::~SRTransientTree() = default;

SRPersistentTree::SRPersistentTree(SRRegistry &registry, const SRString &name, const SRString &root,
                                   unsigned char create)
    : SRLocalTree(registry, name, root, create)
{
}

SRPersistentTree::~SRPersistentTree() = default;
