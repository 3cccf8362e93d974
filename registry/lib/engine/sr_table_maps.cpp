// A table's file set and its crash-safe write: the key names the valid generation, which
// no write touches; a change is made in the other generation (brought level with the
// valid one first, in memory), whose changed pages are written and synced, and only then
// does the key turn to it. The generations alternate from commit to commit. Every failure
// leaves the key on a durable generation and is reported; a cancelled change shows the
// valid generation again at once.
#include "SRTableMaps.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "sr_files.h"
#include "sr_internal.h"

void (*sr_internal::commitHook)(int) = nullptr;

namespace {

SRPersistentMap *persistent(SRMap *map) { return static_cast<SRPersistentMap *>(map); }
SRTransientMap *transient(SRMap *map) { return static_cast<SRTransientMap *>(map); }

thread_local int deferredCreations = 0;

// A file created once, exclusively; an existing one is fine.
void createOnce(const SRString &path, const unsigned char *content, size_t length, bool sync = true)
{
    int fd = sr_files::open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return;
        throw SRException(sr_files::openError(errno));
    }
    int error = length ? sr_files::pwriteAll(fd, content, length, 0) : 0;
    if (error == 0 && length && sync)
        error = sr_files::dataSync(fd);
    close(fd);
    if (error == ENOSPC || error == EDQUOT)
        throw SRException(sr_code::kDiskFull);
    if (error != 0)
        throw SRException(SR_FILE_WRITE_ERROR);
}

} // namespace

SRTableMaps::SRTableMaps(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                         unsigned int variableBytes)
    : key_(0), keyFd_(-1), readFd_(-1), deleted_(false), persistent_(false), state_(nullptr), columns_(nullptr),
      rows_(nullptr), variable_(nullptr), pins_(0)
{
    std::unique_ptr<SRMap> s(new SRTransientMap(stateBytes)), c(new SRTransientMap(columnsBytes)),
        r(new SRTransientMap(rowsBytes)), v(new SRTransientMap(variableBytes));
    state_ = s.release();
    columns_ = c.release();
    rows_ = r.release();
    variable_ = v.release();
    pthread_mutex_init(&readMutex_, nullptr);
}

SRTableMaps::SRTableMaps(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                         unsigned int variableBytes, const SRString &base)
    : key_(0), keyFd_(-1), readFd_(-1), deleted_(false), persistent_(true), keyPath_(base + ".key"),
      lockPath_(base + ".lock"), state_(nullptr), columns_(nullptr), rows_(nullptr), variable_(nullptr),
      pins_(0)
{
    std::unique_ptr<SRMap> s(new SRPersistentMap(base + ".state", stateBytes));
    std::unique_ptr<SRMap> c(new SRPersistentMap(base + ".columns", columnsBytes));
    std::unique_ptr<SRMap> r(new SRPersistentMap(base + ".rows", rowsBytes));
    std::unique_ptr<SRMap> v(new SRPersistentMap(base + ".variable", variableBytes));
    createOnce(lockPath_, nullptr, 0);
    const bool deferred = DeferredCreation::active();
    if (!sr_files::exists(keyPath_)) {
        const unsigned char zero = 0;
        createOnce(keyPath_, &zero, 1, !deferred);
    }
    state_ = s.release();
    columns_ = c.release();
    rows_ = r.release();
    variable_ = v.release();
    pthread_mutex_init(&readMutex_, nullptr);
    if (deferred) {
        keyUnsynced_ = neverDurable_ = true;
        forEachMapOf([](SRPersistentMap *m) { m->markUnsynced(); });
        deferSyncs(true);
    }
}

SRTableMaps::DeferredCreation::DeferredCreation() { ++deferredCreations; }
SRTableMaps::DeferredCreation::~DeferredCreation() { --deferredCreations; }
bool SRTableMaps::DeferredCreation::active() { return deferredCreations > 0; }

SRTableMaps::~SRTableMaps()
{
    releaseKeyFd(keyFd_);
    if (keptKeyFd_ >= 0) {
        close(keptKeyFd_);
        sr_files::KeptKeyFiles().give();
    }
    closeReadFd();
    delete state_;
    delete columns_;
    delete rows_;
    delete variable_;
    if (persistent_ && deleted_) {
        unlink(keyPath_);
        unlink(lockPath_);
    }
    pthread_mutex_destroy(&readMutex_);
}

template <typename F> void SRTableMaps::forEachMapOf(F f)
{
    for (SRMap *map : {state_, columns_, rows_, variable_})
        f(persistent(map));
}

void SRTableMaps::forEachMap(void (*f)(SRMap *))
{
    f(state_);
    f(columns_);
    f(rows_);
    f(variable_);
}

int SRTableMaps::readKey(int fd, unsigned char &key, bool *replaced) const
{
    unsigned char bytes[2] = {0, 0};
    ssize_t n;
    do {
        n = pread(fd, bytes, replaced ? 2 : 1, 0);
    } while (n < 0 && errno == EINTR);
    key = bytes[0];
    if (replaced)
        *replaced = n == 2 && bytes[1] != 0;
    return n >= 1 ? 0 : sr_code::kInternal;
}

// Writes the key byte and makes it durable: 0, 603, or SRException 666.
int SRTableMaps::writeKey(int fd, unsigned char key) const
{
    int error = sr_files::pwriteAll(fd, &key, 1, 0);
    if (error == 0)
        error = sr_files::dataSync(fd);
    if (error == ENOSPC || error == EDQUOT)
        throw SRException(sr_code::kDiskFull);
    return error == 0 ? 0 : SR_FILE_WRITE_ERROR;
}

int SRTableMaps::switchTo(unsigned char key)
{
    for (SRMap *map : {state_, columns_, rows_, variable_}) {
        int rc = map->beginRead(key);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int SRTableMaps::beginRead(bool *replaced)
{
    // A write in progress shows its own change; the key still names the state before it.
    if (!persistent_ || keyFd_ >= 0)
        return 0;
    int fd = sr_files::open(keyPath_, O_RDONLY);
    if (fd < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    unsigned char key = 0;
    int rc = readKey(fd, key, replaced);
    close(fd);
    if (rc != 0)
        return rc;
    key_ = key ? 1 : 0;
    return switchTo(key_);
}

// The key through a descriptor kept open and a shared mapping of it (the key file is
// only ever rewritten in place, and a write shows in every mapping of the file at once),
// so that a look costs one fstat; false when it cannot be read or the file is gone or
// cut, so that the full path reports it. The replaced mark is seen also once the file
// is gone: the set is removed only after it is marked.
bool SRTableMaps::readKeyQuickly(unsigned char &key, bool *replaced)
{
    if (readFd_ < 0) {
        // Beyond the process's budget of kept descriptors the full path serves.
        if (!sr_files::KeptKeyFiles().take())
            return false;
        readFd_ = sr_files::open(keyPath_, O_RDONLY);
        if (readFd_ < 0) {
            sr_files::KeptKeyFiles().give();
            return false;
        }
    }
    // Links and size only: a look at the times would make the next commit's write of
    // the key stamp them finely and so write the inode too.
    unsigned links = 0;
    uint64_t size = 0;
    if (!sr_files::linksAndSize(readFd_, links, size) || size < 1) {
        closeReadFd();
        return false;
    }
    if (!keyMap_) {
        void *p = mmap(nullptr, 1, PROT_READ, MAP_SHARED, readFd_, 0);
        keyMap_ = p == MAP_FAILED ? nullptr : static_cast<const volatile unsigned char *>(p);
    }
    bool marked = false;
    if (keyMap_) {
        // The mapping covers a whole page: the mark's byte is there once the file holds it.
        key = keyMap_[0];
        marked = size >= 2 && keyMap_[1] != 0;
    } else if (readKey(readFd_, key, &marked) != 0) {
        closeReadFd();
        return false;
    }
    if (replaced)
        *replaced = marked;
    if (links == 0 && !marked) {
        closeReadFd();
        return false;
    }
    key = key ? 1 : 0;
    return true;
}

int SRTableMaps::MarkReplaced(const SRString &keyPath, bool replaced)
{
    int fd = sr_files::open(keyPath, O_WRONLY);
    if (fd < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    const unsigned char mark = replaced ? 1 : 0;
    int error = sr_files::pwriteAll(fd, &mark, 1, 1);
    close(fd);
    return error == 0 ? 0 : SR_FILE_WRITE_ERROR;
}

int SRTableMaps::markReplaced(bool replaced) { return persistent_ ? MarkReplaced(keyPath_, replaced) : 0; }

bool SRTableMaps::replaced()
{
    if (!persistent_)
        return false;
    unsigned char key = 0;
    bool marked = false;
    pthread_mutex_lock(&readMutex_);
    const bool known = readKeyQuickly(key, &marked);
    pthread_mutex_unlock(&readMutex_);
    if (known)
        return marked;
    int fd = sr_files::open(keyPath_, O_RDONLY);
    if (fd < 0)
        return false;
    readKey(fd, key, &marked);
    close(fd);
    return marked;
}

void SRTableMaps::closeReadFd()
{
    if (readFd_ < 0)
        return;
    if (keyMap_)
        munmap(const_cast<unsigned char *>(keyMap_), 1);
    keyMap_ = nullptr;
    close(readFd_);
    readFd_ = -1;
    sr_files::KeptKeyFiles().give();
}

int SRTableMaps::pinRead(bool quick, bool ignoreReplaced)
{
    if (torn_)
        return SR_FILE_WRITE_ERROR;
    pthread_mutex_lock(&readMutex_);
    unsigned char key = 0;
    bool replaced = false;
    const bool known = persistent_ && readKeyQuickly(key, &replaced);
    if (replaced && !ignoreReplaced) {
        pthread_mutex_unlock(&readMutex_);
        return kFilesReplaced;
    }
    if (quick && known && key == key_) {
        bool mapped = true;
        forEachMapOf([&](SRPersistentMap *m) { mapped = mapped && m->isMapped() && m->currentGeneration() == key; });
        if (mapped) {
            ++pins_;
            pthread_mutex_unlock(&readMutex_);
            return 0;
        }
    }
    if (persistent_) {
        // Readers already pinned may hold addresses in the mappings that a switch
        // replaces; those are kept until the last of them unpins.
        if (pins_ > 0)
            forEachMap([](SRMap *m) { persistent(m)->keepReplacedMappings(true); });
        else
            forEachMap([](SRMap *m) { persistent(m)->releaseRetired(); });
    }
    int rc = beginRead(known || ignoreReplaced ? nullptr : &replaced);
    if (persistent_)
        forEachMap([](SRMap *m) { persistent(m)->keepReplacedMappings(false); });
    if (rc == 0 && replaced && !ignoreReplaced)
        rc = kFilesReplaced;
    if (rc == 0)
        ++pins_;
    pthread_mutex_unlock(&readMutex_);
    return rc;
}

void SRTableMaps::unpinRead()
{
    pthread_mutex_lock(&readMutex_);
    if (pins_ > 0)
        --pins_;
    if (pins_ == 0 && persistent_)
        forEachMap([](SRMap *m) { persistent(m)->releaseRetired(); });
    pthread_mutex_unlock(&readMutex_);
}

// The key file for a write: the descriptor kept from the last one while the file keeps
// its name (a replaced file set unlinks or renames over it), else opened again and kept
// when the budget allows. -1 with errno.
int SRTableMaps::openKeyForWrite()
{
    if (keptKeyFd_ >= 0 && !sr_files::stillNamed(keptKeyFd_)) {
        close(keptKeyFd_);
        keptKeyFd_ = -1;
        sr_files::KeptKeyFiles().give();
    }
    if (keptKeyFd_ >= 0)
        return keptKeyFd_;
    int fd = sr_files::open(keyPath_, O_RDWR);
    if (fd >= 0 && sr_files::KeptKeyFiles().take())
        keptKeyFd_ = fd;
    return fd;
}

void SRTableMaps::releaseKeyFd(int fd)
{
    if (fd >= 0 && fd != keptKeyFd_)
        close(fd);
}

int SRTableMaps::beginWrite()
{
    if (!persistent_) {
        for (SRMap *map : {state_, columns_, rows_, variable_}) {
            int rc = map->beginWrite(0);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    if (torn_)
        return SR_FILE_WRITE_ERROR;
    // A writer holds the table exclusively: no reader of this process is left, so any
    // mapping still retired can go, and a pin that was never released is void.
    pthread_mutex_lock(&readMutex_);
    pins_ = 0;
    forEachMap([](SRMap *m) { persistent(m)->releaseRetired(); });
    pthread_mutex_unlock(&readMutex_);

    if (keyFd_ >= 0)
        endWrite(false);
    int fd = openKeyForWrite();
    if (fd < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    unsigned char k = 0;
    int rc = readKey(fd, k);
    if (rc != 0) {
        releaseKeyFd(fd);
        return rc;
    }
    k = k ? 1 : 0;
    writesInPlace_ = inPlace_;
    SRMap *begun[4];
    int count = 0;
    try {
        for (SRMap *map : {state_, columns_, rows_, variable_}) {
            // What another writer did since shows in the state's first pages (where the
            // set is so traced): the other areas forget their files before they begin.
            if (map != state_ && persistent(state_)->othersMayHaveWritten())
                persistent(map)->forgetFiles();
            rc = map->beginWrite(k);
            if (rc != 0)
                break;
            begun[count++] = map;
        }
    } catch (...) {
        for (int i = 0; i < count; ++i)
            persistent(begun[i])->endWrite(false);
        releaseKeyFd(fd);
        key_ = k;
        throw;
    }
    if (rc != 0) {
        for (int i = 0; i < count; ++i)
            persistent(begun[i])->endWrite(false);
        releaseKeyFd(fd);
        key_ = k;
        return rc;
    }
    keyFd_ = fd;
    key_ = writesInPlace_ ? k : k ? 0 : 1; // the generation mapped: the one being written
    sr_internal::reach(sr_internal::kWriteBegun);
    return 0;
}

void SRTableMaps::endWrite(bool committed)
{
    for (SRMap *map : {state_, columns_, rows_, variable_})
        persistent(map)->endWrite(committed);
    releaseKeyFd(keyFd_);
    keyFd_ = -1;
    if (!committed && !writesInPlace_)
        key_ = key_ ? 0 : 1;
    writesInPlace_ = false;
}

int SRTableMaps::commitWrite(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                             unsigned int variableBytes)
{
    const unsigned char written = key_;
    int rc = 0;
    if (persistent_ && keyFd_ < 0)
        return sr_code::kInternal; // no write was begun
    // In place, the valid generation's files change from the first cut or write on: only
    // the commit's end clears the mark (an exception leaves it too).
    torn_ = writesInPlace_;
    // The areas are cut first, so that the sync of each file covers its new length too.
    if (rc == 0)
        rc = state_->truncateTo(stateBytes, written);
    if (rc == 0)
        rc = rows_->truncateTo(rowsBytes, written);
    if (rc == 0)
        rc = columns_->truncateTo(columnsBytes, written);
    if (rc == 0)
        rc = variable_->truncateTo(variableBytes, written);
    if (!persistent_) {
        if (rc == 0)
            forEachMap([](SRMap *m) { m->commitWrite(0); });
        return rc;
    }
    // Every area's pages written, then their files made durable: one sync of the data
    // when the change only overwrote pages of files already durable.
    int fds[4];
    bool settled[4];
    SRPersistentMap *synced[4];
    size_t count = 0;
    for (SRMap *map : {state_, columns_, rows_, variable_}) {
        if (rc == 0)
            rc = persistent(map)->writeChanges();
        if (rc == 0)
            if (int fd = persistent(map)->descriptorToSync(&settled[count]); fd >= 0) {
                synced[count] = persistent(map);
                fds[count++] = fd;
            }
    }
    if (rc == 0)
        if (int error = sr_files::dataSyncAll(fds, settled, count))
            rc = error == ENOSPC || error == EDQUOT ? sr_code::kDiskFull : SR_FILE_WRITE_ERROR;
    if (rc != 0)
        return rc; // the key still names the state before the change
    for (size_t i = 0; i < count; ++i)
        synced[i]->noteSynced();
    sr_internal::reach(sr_internal::kChangeDurable);
    if (writesInPlace_) {
        // The key names the written generation already.
        torn_ = false;
        endWrite(true);
        return 0;
    }
    // The key turns only now that the written generation is durable.
    if (deferSyncs_) {
        int error = sr_files::pwriteAll(keyFd_, &written, 1, 0);
        if (error == ENOSPC || error == EDQUOT)
            throw SRException(sr_code::kDiskFull);
        rc = error == 0 ? 0 : SR_FILE_WRITE_ERROR;
        keyUnsynced_ = keyUnsynced_ || rc == 0;
    } else {
        rc = writeKey(keyFd_, written);
        keyUnsynced_ = keyUnsynced_ && rc != 0;
    }
    if (rc != 0) {
        // The turn may or may not have reached the disk; name the old generation again so
        // that the failure reported is the state everyone sees.
        unsigned char old = written ? 0 : 1;
        sr_files::pwriteAll(keyFd_, &old, 1, 0);
        sr_files::dataSync(keyFd_);
        forEachMap([](SRMap *m) { persistent(m)->forgetDifferences(); });
        return rc;
    }
    sr_internal::reach(sr_internal::kKeyTurned);
    endWrite(true);
    return 0;
}

int SRTableMaps::cancelWrite()
{
    if (!persistent_) {
        forEachMap([](SRMap *m) { transient(m)->restoreSaved(); });
        return 0;
    }
    // The key still names the generation the write began from: it is mapped again.
    if (keyFd_ >= 0)
        endWrite(false);
    return 0;
}

void SRTableMaps::lookWithoutTimes()
{
    if (persistent_)
        forEachMapOf([&](SRPersistentMap *m) { m->lookWithoutTimes(m == persistent(state_)); });
}

void SRTableMaps::deferSyncs(bool defer)
{
    deferSyncs_ = defer && persistent_;
    if (persistent_)
        forEachMapOf([&](SRPersistentMap *m) { m->deferSyncs(deferSyncs_); });
    if (!deferSyncs_)
        stopWritingInPlace();
}

bool SRTableMaps::writeInPlace()
{
    if (!persistent_ || !deferSyncs_ || !neverDurable_ || torn_)
        return false;
    inPlace_ = true;
    forEachMapOf([](SRPersistentMap *m) { m->writeInPlace(true); });
    return true;
}

void SRTableMaps::stopWritingInPlace()
{
    if (!inPlace_)
        return;
    inPlace_ = false;
    forEachMapOf([](SRPersistentMap *m) { m->writeInPlace(false); });
}

int SRTableMaps::syncDeferred()
{
    if (!persistent_)
        return 0;
    if (torn_)
        return SR_FILE_WRITE_ERROR;
    // Once made durable, the set is one to protect: its commits write the other
    // generation again.
    neverDurable_ = false;
    stopWritingInPlace();
    // The key's writing starts with the areas': its blocks then go in the journal
    // commit of the first sync instead of one of their own. Until this returns a crash
    // may tear the set anyway (the kernel writes deferred pages back in any order), so
    // this orders nothing that was ordered before.
    int keyFd = keyUnsynced_ ? sr_files::open(keyPath_, O_RDONLY) : -1;
    if (keyUnsynced_ && keyFd < 0)
        return SR_FILE_OPEN_ERROR;
    forEachMapOf([](SRPersistentMap *m) { m->startWritingMapped(); });
    if (keyFd >= 0)
        sr_files::startWriting(keyFd);
    int rc = 0;
    forEachMapOf([&](SRPersistentMap *m) {
        if (rc == 0)
            rc = m->syncMapped();
    });
    if (rc != 0 || keyFd < 0) {
        if (keyFd >= 0)
            close(keyFd);
        return rc;
    }
    int error = sr_files::dataSync(keyFd);
    close(keyFd);
    if (error != 0)
        return SR_FILE_WRITE_ERROR;
    keyUnsynced_ = false;
    if (namesDurable_)
        return 0;
    // New files of the set are found after a crash only once their directory is durable.
    std::string directory(static_cast<const char *>(keyPath_));
    size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    int dir = sr_files::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return SR_FILE_OPEN_ERROR;
    error = sr_files::dataSync(dir);
    close(dir);
    return error == 0 || error == EINVAL ? 0 : SR_FILE_WRITE_ERROR;
}

void SRTableMaps::markDeleted()
{
    deleted_ = true;
    forEachMap([](SRMap *m) { m->markDeleted(); });
}
