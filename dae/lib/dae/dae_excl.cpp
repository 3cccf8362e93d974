// The exclusive lock: one System V semaphore per path and id, free at 0. Taking it
// waits for zero and adds one with undo in one semop, so the kernel gives it back
// however the holder ends; a normal exit of the daemon removes the set.
#include "dae_int.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

int sem_ID = -1;

// Removes the lock at a normal exit, but only in the daemon: a forked child's exit
// must leave it alone.
void dae_release()
{
    if (sem_ID >= 0 && dae_is_daemon__INTERNAL__())
        semctl(sem_ID, 0, IPC_RMID);
}

// A set that another user made, or that others may change, is no lock of ours: its
// owner could hold it or reset it at will.
bool trusted_set(int id)
{
    semid_ds ds = {};
    if (semctl(id, 0, IPC_STAT, &ds) != 0)
        return false;
    return (ds.sem_perm.uid == 0 || ds.sem_perm.uid == geteuid()) && (ds.sem_perm.mode & 0002) == 0;
}

} // namespace

int dae_exclusive__INTERNAL__(const char *path, char id)
{
    if (path == nullptr || id == 0) {
        DAE_FAIL("DAE_EM_EXCLINVALID");
        return 15;
    }
    const key_t key = ftok(path, id);
    if (key == -1) {
        DAE_FAIL_CALL("ftok");
        return 16;
    }
    for (int again = 0;; ++again) {
        sem_ID = semget(key, 1, 0664 | IPC_CREAT);
        if (sem_ID < 0) {
            DAE_FAIL_CALL("semget");
            return 16;
        }
        if (!trusted_set(sem_ID)) {
            sem_ID = -1;
            DAE_FAIL_CALL_ERR("semget", EACCES);
            return 16;
        }
        sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
        int r;
        do
            r = semop(sem_ID, ops, 2);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            break;
        const int e = errno;
        sem_ID = -1;
        if (e == EAGAIN) {
            DAE_FAIL("DAE_EM_EXCLBUSY");
            return 17;
        }
        // The set was removed meanwhile (its holder ended normally): make it again.
        if ((e == EINVAL || e == EIDRM) && again < 2)
            continue;
        DAE_FAIL_CALL_ERR("semop", e);
        return 16;
    }
    static bool registered = false;
    if (!registered)
        registered = atexit(dae_release) == 0;
    return 0;
}
