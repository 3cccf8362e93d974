// The registry's mutex and reader/writer lock. Threads of one process are ordered by two
// condition variables around a holder count; processes by an flock on the lock file,
// which this process holds while its holder count is not 0 (the file stays open).
#include "SRLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <zt_safefile.h>

#include "sr_files.h"

SRLock::SRLock()
{
    std::memset(&mutex_, 0, sizeof mutex_);
    pthread_mutex_init(&mutex_, nullptr);
}

SRLock::~SRLock() { pthread_mutex_destroy(&mutex_); }

int SRLock::lock() { return pthread_mutex_lock(&mutex_) == 0 ? 0 : sr_code::kLockFailed; }

int SRLock::trylock(unsigned long long seconds)
{
    int rc = pthread_mutex_trylock(&mutex_);
    if (rc == 0)
        return 0;
    if (rc != EBUSY)
        return sr_code::kLockFailed;
    if (seconds > 5)
        seconds = 5;
    for (unsigned long long remaining = seconds * 1000000; remaining != 0; remaining -= 10000) {
        usleep(10000);
        rc = pthread_mutex_trylock(&mutex_);
        if (rc == 0)
            return 0;
        if (rc != EBUSY)
            return sr_code::kLockFailed;
    }
    return SR_COULD_NOT_LOCK;
}

int SRLock::unlock() { return pthread_mutex_unlock(&mutex_) == 0 ? 0 : sr_code::kUnlockFailed; }

void SRLock::UnlockMutexOfCancelledThread(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }

namespace {

struct ReaderWait {
    int *waitingReaders;
    pthread_mutex_t *mutex;
};

// A reader cancelled in its wait: it no longer waits, and gives the mutex back.
void DecrementReadersIfThreadCancelled(void *arg)
{
    auto *wait = static_cast<ReaderWait *>(arg);
    if (*wait->waitingReaders != 0)
        --*wait->waitingReaders;
    SRLock::UnlockMutexOfCancelledThread(wait->mutex);
}

void UnlockWriterIfThreadCancelled(void *arg)
{
    SRLock::UnlockMutexOfCancelledThread(static_cast<pthread_mutex_t *>(arg));
}

} // namespace

SRRWLock::SRRWLock(char *path)
    : holders_(0), waitingReaders_(0), path_(path), fd_(-1), fdOwner_(0), locked_(false), kept_(false)
{
    std::memset(&readers_, 0, sizeof readers_);
    std::memset(&writers_, 0, sizeof writers_);
    pthread_cond_init(&readers_, nullptr);
    pthread_cond_init(&writers_, nullptr);
    if (path_) {
        int fd = zt::open_no_symlinks(path_, O_RDONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            close(fd);
        } else if (errno == ENOSPC) {
            pthread_cond_destroy(&readers_);
            pthread_cond_destroy(&writers_);
            std::free(path_);
            throw SRException(sr_code::kDiskFull);
        }
    }
}

SRRWLock::~SRRWLock()
{
    pthread_cond_destroy(&readers_);
    pthread_cond_destroy(&writers_);
    if (path_) {
        std::free(path_);
        if (fd_ >= 0)
            dropFile();
    }
}

void SRRWLock::exchangeFile(SRRWLock &other)
{
    if (&other == this)
        return;
    // Both mutexes, in address order: a thread waiting for either lock reads its file
    // only with its mutex held.
    SRRWLock *first = this < &other ? this : &other, *second = first == this ? &other : this;
    first->lock();
    second->lock();
    std::swap(path_, other.path_);
    std::swap(fd_, other.fd_);
    std::swap(fdOwner_, other.fdOwner_);
    std::swap(locked_, other.locked_);
    std::swap(kept_, other.kept_);
    second->unlock();
    first->unlock();
}

int SRRWLock::takeMutex(unsigned int mode, unsigned long long seconds)
{
    return mode == 1 ? lock() : trylock(seconds);
}

// Called with the mutex held; a failure leaves the process without the file lock. The
// descriptor stays open between locks while the process's budget of kept descriptors
// allows; a child of fork opens its own, since an flock belongs to the open file
// description that parent and child would share.
void SRRWLock::openAndLock(int operation)
{
    unsigned long self = sr_files::ForkGeneration();
    if (fd_ >= 0 && fdOwner_ != self)
        dropFile();
    if (fd_ < 0) {
        fd_ = zt::open_no_symlinks(path_, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        fdOwner_ = self;
        kept_ = sr_files::KeptLockFiles().take();
    }
    while (flock(fd_, operation) != 0 && errno == EINTR) {
    }
    locked_ = true;
}

void SRRWLock::unlockFile()
{
    if (fd_ >= 0 && locked_ && fdOwner_ == sr_files::ForkGeneration())
        flock(fd_, LOCK_UN);
    locked_ = false;
    if (fd_ >= 0 && !kept_)
        dropFile();
}

void SRRWLock::dropFile()
{
    close(fd_);
    fd_ = -1;
    if (kept_ && fdOwner_ == sr_files::ForkGeneration())
        sr_files::KeptLockFiles().give();
    kept_ = false;
}

int SRRWLock::lockRead(unsigned int mode, unsigned long long seconds)
{
    if (takeMutex(mode, seconds) != 0)
        return sr_code::kRWReadLock;
    ++waitingReaders_;
    ReaderWait wait{&waitingReaders_, &mutex_};
    int failed = 0;
    pthread_cleanup_push(DecrementReadersIfThreadCancelled, &wait);
    while (holders_ < 0) {
        if (pthread_cond_wait(&readers_, &mutex_) != 0) {
            failed = 1;
            break;
        }
    }
    pthread_cleanup_pop(0);
    if (failed) {
        --waitingReaders_;
        pthread_mutex_unlock(&mutex_);
        return sr_code::kRWReadLock + 1;
    }
    int old = holders_++;
    --waitingReaders_;
    if (path_ && old == 0)
        openAndLock(LOCK_SH);
    return unlock() == 0 ? 0 : sr_code::kRWReadLock + 2;
}

int SRRWLock::unlockRead()
{
    if (lock() != 0)
        return sr_code::kRWReadUnlock;
    int old = holders_--;
    if (old == 1 && pthread_cond_signal(&writers_) != 0) {
        ++holders_;
        pthread_mutex_unlock(&mutex_);
        return sr_code::kRWReadUnlock + 1;
    }
    if (path_ && holders_ == 0)
        unlockFile();
    return unlock() == 0 ? 0 : sr_code::kRWReadUnlock + 2;
}

int SRRWLock::lockWrite(unsigned int mode, unsigned long long seconds)
{
    if (takeMutex(mode, seconds) != 0)
        return sr_code::kRWWriteLock;
    int failed = 0;
    pthread_cleanup_push(UnlockWriterIfThreadCancelled, &mutex_);
    while (holders_ != 0) {
        if (pthread_cond_wait(&writers_, &mutex_) != 0) {
            failed = 1;
            break;
        }
    }
    pthread_cleanup_pop(0);
    if (failed) {
        pthread_mutex_unlock(&mutex_);
        return sr_code::kRWWriteLock + 1;
    }
    holders_ = -1;
    if (path_)
        openAndLock(LOCK_EX);
    return unlock() == 0 ? 0 : sr_code::kRWWriteLock + 2;
}

int SRRWLock::unlockWrite()
{
    if (lock() != 0)
        return sr_code::kRWWriteUnlock;
    int old = holders_;
    holders_ = 0;
    if (waitingReaders_ != 0) {
        if (pthread_cond_broadcast(&readers_) != 0) {
            holders_ = old;
            pthread_mutex_unlock(&mutex_);
            return sr_code::kRWWriteUnlock + 1;
        }
    } else if (pthread_cond_signal(&writers_) != 0) {
        holders_ = old;
        pthread_mutex_unlock(&mutex_);
        return sr_code::kRWWriteUnlock + 2;
    }
    if (path_)
        unlockFile();
    return unlock() == 0 ? 0 : sr_code::kRWWriteUnlock + 3;
}
