// The four byte areas of one table (state, columns, rows, variable) and, for a
// persistent table, its file set: base + ".key" (one byte naming the valid generation,
// then, once the set has been put out of use, a second byte marking it replaced), base +
// ".lock" (the inter-process lock) and two generation files per area.
//
// The crash-safe write: the key names the valid generation k, which a write never
// touches. beginWrite maps the other generation of every area and brings it level with
// k in memory; the change is made there; commitWrite writes the pages that changed (and
// those that had to be levelled) to the other generation's files, syncs each file it
// wrote, and only then turns the key to it. A commit thus costs the pages it touches,
// and the generations alternate. A crash at any point leaves the key on a complete,
// durable generation.
//
// Callers hold the table's SRRWLock: exclusively from beginWrite to commitWrite or
// cancelWrite, at least shared around the reads. Threads that read the same table at
// once are kept apart by an internal mutex: one of them switches all four areas while
// the others wait, and no reader ever sees a half-switched set.
#ifndef SR_TABLE_MAPS_H
#define SR_TABLE_MAPS_H

#include <pthread.h>

#include <SRMap.h>

class ZT_EXPORT SRTableMaps {
public:
    // A transient table: four in-memory maps of those sizes.
    SRTableMaps(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                unsigned int variableBytes);
    // A persistent table at `base`: opens its file set, creating what is missing (mode
    // 0644; an existing key byte is kept). Throws SRException (22, 600, 601, 603, 666).
    SRTableMaps(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                unsigned int variableBytes, const SRString &base);
    virtual ~SRTableMaps();
    SRTableMaps(const SRTableMaps &) = delete;
    SRTableMaps &operator=(const SRTableMaps &) = delete;

    // Maps the generation the key names, for reading. 0, 22, 600, 601, 604, or -1 when the
    // key byte cannot be read. On failure the areas stay as they were.
    int beginRead(bool *replaced = nullptr);
    // Starts a change. 0 or a code (-1, 22, 600-604; SRException 666 when the file system
    // is full).
    int beginWrite();
    // Makes the change durable, cutting the areas back to the given sizes (0: leave
    // one alone), then turns the key. On failure the key keeps naming the state before
    // the change, and the caller cancels the write.
    int commitWrite(unsigned int stateBytes, unsigned int columnsBytes, unsigned int rowsBytes,
                    unsigned int variableBytes);
    // Abandons the change: the areas show the state before beginWrite again.
    int cancelWrite();
    // True between beginWrite and its commit or cancel.
    bool writing() const { return keyFd_ >= 0; }
    // For an owner whose every commit changes the state area's first page (a table's
    // change counter): the files are then looked at without their times, and another
    // writer's work since this set's last commit shows in that page (written before any
    // other page of a commit).
    void lookWithoutTimes();
    // While set, commits write the changed pages and the key but sync nothing: a crash
    // of the process keeps every commit, a crash of the system may lose or tear them.
    // syncDeferred then makes the committed state durable at once: each area's file of
    // the generation the key names, then the key, then their directory (unless the set's
    // names are known durable). 0, 600 or 603.
    void deferSyncs(bool defer);
    int syncDeferred();
    // For a set made under a DeferredCreation and not made durable since, whose syncs are
    // deferred: its commits from now on write their pages into the generation the key
    // names (nothing levels the other generation, the key does not turn), until
    // syncDeferred or deferSyncs(false). Nothing durable depends on such a set, and a
    // cancelled change still leaves it as it was; but a commit that fails while writing
    // (or is killed) leaves it torn: it must be deleted, and reads and writes of it
    // report 603 from then on. False, nothing changed, for any other set.
    bool writeInPlace();
    // The creator has synced the directory since the set's files were made: a deferred
    // sync need not sync it again.
    void noteNamesDurable() { namesDurable_ = true; }
    // While one lives in a thread, the persistent file sets that thread creates are
    // written without a sync and defer their commits' syncs from the first, as after
    // deferSyncs(true), until syncDeferred makes them durable: for copies that are
    // discarded after a crash unless made durable as a whole. Scopes nest.
    class DeferredCreation {
    public:
        DeferredCreation();
        ~DeferredCreation();
        DeferredCreation(const DeferredCreation &) = delete;
        DeferredCreation &operator=(const DeferredCreation &) = delete;
        static bool active();
    };
    void markDeleted();

    // The replaced mark: set on a file set, before the commit that stops naming it, for
    // the processes that still have it open; written to the file's pages only (after a
    // machine crash nobody holds the set). 0 or 603.
    int markReplaced(bool replaced);
    static int MarkReplaced(const SRString &keyPath, bool replaced);
    bool replaced();

    // A reader's view: beginRead, and from then on until the matching unpinRead no
    // mapping it may hold an address in is unmapped (a replaced one is retired). Pins
    // nest across threads; the last unpin frees retired mappings. With quick set, a file
    // set whose key still names the mapped generation (and whose key file still exists)
    // is taken as it is mapped, without looking at the files' sizes: the caller checks
    // that what the state records fits the mappings, and pins again without quick if not.
    // kFilesReplaced, nothing pinned, when the set is marked replaced (unless ignored).
    static constexpr int kFilesReplaced = -2;
    int pinRead(bool quick = false, bool ignoreReplaced = false);
    void unpinRead();

    SRMap *stateMap() const { return state_; }
    SRMap *columnsMap() const { return columns_; }
    SRMap *rowsMap() const { return rows_; }
    SRMap *variableMap() const { return variable_; }
    bool isPersistent() const { return persistent_; }
    bool isDeleted() const { return deleted_; }
    // The generation mapped (during a write: the one being written).
    unsigned char key() const { return key_; }
    const SRString &keyPath() const { return keyPath_; }
    const SRString &lockPath() const { return lockPath_; }

private:
    int readKey(int fd, unsigned char &key, bool *replaced = nullptr) const;
    int writeKey(int fd, unsigned char key) const;
    int switchTo(unsigned char key);
    void endWrite(bool committed);
    void stopWritingInPlace();
    void forEachMap(void (*f)(SRMap *));
    template <typename F> void forEachMapOf(F f);

    bool readKeyQuickly(unsigned char &key, bool *replaced = nullptr);
    void closeReadFd();
    int openKeyForWrite();
    void releaseKeyFd(int fd);

    unsigned char key_;
    int keyFd_;          // the key file while a write is in progress
    int keptKeyFd_ = -1; // and kept open between writes
    int readFd_; // the key file for readers, kept open
    const volatile unsigned char *keyMap_ = nullptr; // and mapped shared
    bool deleted_;
    bool persistent_;
    SRString keyPath_;
    SRString lockPath_;
    SRMap *state_;
    SRMap *columns_;
    SRMap *rows_;
    SRMap *variable_;
    pthread_mutex_t readMutex_; // one reader switches the maps at a time
    int pins_;
    bool deferSyncs_ = false;
    bool keyUnsynced_ = false;
    bool neverDurable_ = false;  // made under a DeferredCreation, not synced since
    bool inPlace_ = false;       // see writeInPlace
    bool writesInPlace_ = false; // the write in progress does
    bool torn_ = false;          // an in-place commit failed while writing
    bool namesDurable_ = false;
};

#endif // SR_TABLE_MAPS_H
