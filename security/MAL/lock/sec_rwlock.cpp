// The writer-preferring reader/writer lock. Every wait sits between a cancellation
// clean-up push and pop, and the same clean-up runs on the normal path, so the waiting
// writer count is right whether a wait returns or the thread is cancelled inside it.
// A holder being promoted lets the writers that wait go first; since waiting writers then
// wait for different things, each release wakes all of them to look.
#include "sec_rwlock.h"

#include <string.h>

namespace {

// The end of a reader's wait: only the mutex to give back.
void reader_cleanup(void *arg)
{
    pthread_mutex_unlock(&static_cast<sec_rwlock_t *>(arg)->mutex);
}

// The end of a writer's wait. When the last waiting writer leaves without the lock,
// the readers it held back may go; and when it leaves a free lock behind, the other
// writers look again.
void writer_cleanup(void *arg)
{
    sec_rwlock_t *lock = static_cast<sec_rwlock_t *>(arg);
    --lock->waiting_writers;
    if (lock->holders != -1) {
        if (lock->waiting_writers == 0)
            pthread_cond_broadcast(&lock->readers);
        else if (lock->holders == 0)
            pthread_cond_broadcast(&lock->writers);
    }
    pthread_mutex_unlock(&lock->mutex);
}

void promoter_cleanup(void *arg)
{
    --static_cast<sec_rwlock_t *>(arg)->promoting;
    writer_cleanup(arg);
}

// Waits as a writer; the caller holds the mutex and has counted itself as waiting. A
// promoter also waits while other writers wait.
int wait_as_writer(sec_rwlock_t *lock)
{
    int rc = 0;
    pthread_cleanup_push(writer_cleanup, lock);
    while (lock->holders != 0)
        rc = pthread_cond_wait(&lock->writers, &lock->mutex);
    lock->holders = -1;
    pthread_cleanup_pop(1);
    return rc;
}

int wait_as_promoter(sec_rwlock_t *lock)
{
    int rc = 0;
    ++lock->promoting;
    pthread_cleanup_push(promoter_cleanup, lock);
    while (lock->holders != 0 || lock->waiting_writers > lock->promoting)
        rc = pthread_cond_wait(&lock->writers, &lock->mutex);
    lock->holders = -1;
    pthread_cleanup_pop(1);
    return rc;
}

// Waits as a reader; the caller holds the mutex.
int wait_as_reader(sec_rwlock_t *lock)
{
    int rc = 0;
    pthread_cleanup_push(reader_cleanup, lock);
    while (lock->holders < 0 || lock->waiting_writers > 0)
        rc = pthread_cond_wait(&lock->readers, &lock->mutex);
    ++lock->holders;
    pthread_cleanup_pop(1);
    return rc;
}

// Releases the write hold; the caller holds the mutex.
void release_write(sec_rwlock_t *lock)
{
    lock->holders = 0;
    if (lock->waiting_writers > 0)
        pthread_cond_broadcast(&lock->writers);
    else
        pthread_cond_broadcast(&lock->readers);
}

// Releases one read hold; the caller holds the mutex.
void release_read(sec_rwlock_t *lock)
{
    if (--lock->holders == 0 && lock->waiting_writers > 0)
        pthread_cond_broadcast(&lock->writers);
}

} // namespace

extern "C" {

int sec__simple_init(pthread_mutex_t *mutex)
{
    return pthread_mutex_init(mutex, nullptr);
}

int sec__lock_init(sec_rwlock_t *lock)
{
    int rc = pthread_mutex_init(&lock->mutex, nullptr);
    if (rc == 0)
        rc = pthread_cond_init(&lock->readers, nullptr);
    if (rc == 0)
        rc = pthread_cond_init(&lock->writers, nullptr);
    lock->holders = 0;
    lock->waiting_writers = 0;
    lock->promoting = 0;
    return rc;
}

int sec__lock_destroy(sec_rwlock_t *lock)
{
    pthread_cond_destroy(&lock->readers);
    pthread_cond_destroy(&lock->writers);
    const int rc = pthread_mutex_destroy(&lock->mutex);
    memset(static_cast<void *>(lock), 0, sizeof *lock);
    return rc;
}

int sec__lock_read(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    return wait_as_reader(lock);
}

int sec__unlock_read(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    release_read(lock);
    return pthread_mutex_unlock(&lock->mutex);
}

int sec__lock_write(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    ++lock->waiting_writers;
    return wait_as_writer(lock);
}

int sec__trylock_write(sec_rwlock_t *lock)
{
    if (pthread_mutex_lock(&lock->mutex) != 0)
        return -1;
    int rc = -1;
    if (lock->holders == 0) {
        lock->holders = -1;
        rc = 0;
    }
    pthread_mutex_unlock(&lock->mutex);
    return rc;
}

int sec__unlock_write(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    release_write(lock);
    return pthread_mutex_unlock(&lock->mutex);
}

int sec__lock_promote(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    release_read(lock);
    ++lock->waiting_writers;
    return wait_as_promoter(lock);
}

int sec__lock_demote(sec_rwlock_t *lock)
{
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc != 0)
        return rc;
    release_write(lock);
    return wait_as_reader(lock);
}

} // extern "C"
