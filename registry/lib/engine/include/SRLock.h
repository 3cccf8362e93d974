// Registry locks: a process-local mutex with a time-limited try, and the reader/writer
// lock that every table and tree owns. Given a lock file, the reader/writer lock also
// orders processes by an flock(2) on it: shared while any thread of this process reads,
// exclusive while one writes.
#ifndef SR_LOCK_H
#define SR_LOCK_H

#include <pthread.h>

#include <SRBase.h>

// A mutex. Safe to use from any thread.
class ZT_EXPORT SRLock {
public:
    SRLock();
    virtual ~SRLock();
    SRLock(const SRLock &) = delete;
    SRLock &operator=(const SRLock &) = delete;

    // Waits for the mutex: 0, or 1090.
    int lock();
    // Tries the mutex, then again every 10 ms for up to `seconds` (at most 5): 0 when
    // taken, 501 (SR_COULD_NOT_LOCK) when the time ran out, 1090 on another failure.
    int trylock(unsigned long long seconds);
    // 0, or 1091.
    int unlock();

    // Releases `mutex`: the clean-up of a thread cancelled while it waited.
    static void UnlockMutexOfCancelledThread(pthread_mutex_t *mutex);

protected:
    pthread_mutex_t mutex_;
};

// A reader/writer lock with reader preference: a reader waits only while a writer holds
// the lock. With a lock file, the first reader of the process takes a shared flock and
// the last one drops it; a writer holds an exclusive one. The lock file stays open
// between locks (within a process-wide budget of 128 such descriptors). The file lock is waited for
// with the mutex held, so other threads of the process wait behind it. Failures to open
// or lock the file are silent: the lock then orders only this process's threads.
class ZT_EXPORT SRRWLock : public SRLock {
public:
    // `path` (NULL: no lock file) must come from malloc; the lock owns and frees it. A
    // missing lock file is created (mode 0644); a full file system throws SRException 666.
    explicit SRRWLock(char *path);
    ~SRRWLock() override;

    // mode 1 waits for the mutex; any other mode tries it for up to `seconds`.
    // Results: 0, or 1064-1066 (lockRead), 1070-1072 (lockWrite), 501 from the try.
    int lockRead(unsigned int mode = 1, unsigned long long seconds = 0);
    int lockWrite(unsigned int mode = 1, unsigned long long seconds = 0);
    // Results: 0, or 1067-1069 (unlockRead), 1073-1076 (unlockWrite).
    int unlockRead();
    int unlockWrite();

    // Exchanges the lock files (and the file locks held on them) of two locks that the
    // caller holds for writing: for two tables that exchange their file sets.
    void exchangeFile(SRRWLock &other);

    // The lock file, or NULL.
    const char *path() const { return path_; }
    bool hasLockFile() const { return path_ != nullptr; }

private:
    int takeMutex(unsigned int mode, unsigned long long seconds);
    void openAndLock(int operation);
    void unlockFile();
    void dropFile();

    pthread_cond_t readers_;
    pthread_cond_t writers_;
    int holders_;        // n > 0 readers, -1 a writer, 0 free
    int waitingReaders_;
    char *path_;
    int fd_;        // the lock file, kept open
    unsigned long fdOwner_; // the fork generation that opened it
    bool locked_;   // this process holds the flock
    bool kept_;     // the descriptor counts in the process's budget of kept ones
};

#endif // SR_LOCK_H
