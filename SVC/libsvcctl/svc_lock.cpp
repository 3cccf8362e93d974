// The master's single-instance lock: one System V semaphore whose value is 1 while a
// master starts and 2 once it is ready; every step is taken with undo, so the value
// falls back to 0 however the master ends. The key comes from a fixed path, so anyone
// can make a set with that key first: a set that root did not make, or that others
// may change, is never taken for a master's.
#include "svc_int.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <signal.h>
#include <unistd.h>

namespace {

int lock_key(key_t *key)
{
    *key = ftok(SVC_LOCK_KEY_PATH, SVC_LOCK_KEY_ID);
    return *key == static_cast<key_t>(-1) ? -1 : 0;
}

bool trusted_set(int id)
{
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0)
        return false;
    return ds.sem_perm.cuid == 0 && ds.sem_perm.uid == 0 && (ds.sem_perm.mode & 0022) == 0 &&
           ds.sem_nsems == 1;
}

// The existing master set, or -1.
int existing_set()
{
    key_t key;
    if (lock_key(&key) != 0)
        return -1;
    int id = semget(key, 1, 0);
    return id >= 0 && trusted_set(id) ? id : -1;
}

int semop_retry(int id, struct sembuf *ops, size_t n)
{
    int r;
    do {
        r = semop(id, ops, n);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

extern "C" {

ZT_EXPORT int lock_svcmaster(int flag)
{
    key_t key;
    if (lock_key(&key) != 0)
        return -1;
    if (flag == 1) {
        int id = existing_set();
        struct sembuf up = {0, 1, SEM_UNDO};
        return id >= 0 && semop_retry(id, &up, 1) == 0 ? 0 : -1;
    }
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0644);
    if (id < 0 && errno == EEXIST) {
        id = semget(key, 1, 0);
        if (id >= 0 && !trusted_set(id)) {
            // Someone else's set under the master's key: it goes, and ours replaces it.
            semctl(id, 0, IPC_RMID);
            id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0644);
        }
    }
    if (id < 0)
        return -1;
    struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    if (semop_retry(id, ops, 2) != 0)
        return -1;
    unlink(SVC_MASTER_PATH);
    return 0;
}

ZT_EXPORT int unlock_svcmaster(void)
{
    int id = existing_set();
    return id >= 0 && semctl(id, 0, IPC_RMID) == 0 ? 0 : -1;
}

ZT_EXPORT int svc_master_semid(void) { return existing_set(); }

ZT_EXPORT int is_active_svcmaster(void)
{
    int id = existing_set();
    int value = id >= 0 ? semctl(id, 0, GETVAL) : -1;
    int active = value == 2;
    svc_trace("is_active_svcmaster: %s (semaphore %d, value %d)", active ? "active" : "not active",
              id, value);
    return active;
}

ZT_EXPORT int active_svcmaster(void)
{
    if (is_active_svcmaster())
        return 1;
    // A master may be starting: ask again after a pause, with no alarm of the caller's
    // cutting the sleep short.
    struct sigaction dfl = {}, old;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &dfl, &old);
    unsigned left = 10;
    while ((left = sleep(left)) > 0) {
    }
    sigaction(SIGALRM, &old, nullptr);
    return is_active_svcmaster();
}

} // extern "C"
