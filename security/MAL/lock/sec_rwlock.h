/* The reader/writer lock of the security libraries: a mutex and two conditions. It
 * prefers writers (once one waits, new readers wait too), keeps its counts right when a
 * waiting thread is cancelled, and lets a holder turn a read hold into a write hold and
 * back. Promotion and demotion are not atomic: another writer may hold the lock in
 * between, so a caller re-checks what it read before promoting.
 *
 * Compiled into each library that uses it and never exported. Every routine returns the
 * result of its last thread call (0 on success); a routine that waits is a cancellation
 * point, and a thread cancelled there leaves the lock as if it had never come.
 */
#ifndef SEC_RWLOCK_H
#define SEC_RWLOCK_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sec_rwlock_s {
    pthread_mutex_t mutex;
    pthread_cond_t readers;  /* readers wait here */
    pthread_cond_t writers;  /* writers (and promoters) wait here */
    int holders;             /* readers holding it, -1 while a writer does, 0 when free */
    int waiting_writers;     /* writers waiting, promoting holders included */
    int promoting;           /* of those, holders being promoted */
} sec_rwlock_t;

/* A plain mutex with default attributes. */
int sec__simple_init(pthread_mutex_t *mutex);

/* Initialises the mutex and both conditions and sets both counts to 0; destroying
 * clears the lock after destroying them. */
int sec__lock_init(sec_rwlock_t *lock);
int sec__lock_destroy(sec_rwlock_t *lock);

/* A read hold: waits while a writer holds the lock or any writer waits. */
int sec__lock_read(sec_rwlock_t *lock);
int sec__unlock_read(sec_rwlock_t *lock);

/* The write hold: waits until nobody holds the lock. */
int sec__lock_write(sec_rwlock_t *lock);
/* The write hold only when nobody holds the lock now (waiting writers do not matter):
 * 0, or -1 at once when it is held. */
int sec__trylock_write(sec_rwlock_t *lock);
int sec__unlock_write(sec_rwlock_t *lock);

/* Read hold to write hold: gives the read hold up, then waits as a writer behind the
 * writers that wait already. */
int sec__lock_promote(sec_rwlock_t *lock);
/* Write hold to read hold: releases the write hold, then waits as a reader, so writers
 * that wait go first. */
int sec__lock_demote(sec_rwlock_t *lock);

#ifdef __cplusplus
}
#endif

#endif /* SEC_RWLOCK_H */
