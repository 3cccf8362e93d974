// The bounded wait for the whole-file lock and the owner rule of shared files (see
// fc_filelock.h). lockf cannot wait with a time limit, so the lock is tried and tried
// again with growing pauses until the limit.
#include "fc_filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <zt_safefile.h>

bool fc_lock_whole_file(int fildes)
{
    if (lseek(fildes, 0, SEEK_SET) != 0)
        return false;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_us = 200;
    for (;;) {
        if (lockf(fildes, F_TLOCK, 0) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EACCES && errno != EAGAIN)
            return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= FC_LOCK_WAIT_MS) {
            errno = EAGAIN;
            return false;
        }
        // Holders keep the lock for one record, so the first pauses are short.
        usleep(static_cast<useconds_t>(pause_us));
        pause_us = std::min(pause_us * 2, 20000L);
    }
}

void fc_unlock_whole_file(int fildes)
{
    if (lseek(fildes, 0, SEEK_SET) == 0)
        lockf(fildes, F_ULOCK, 0);
}

int fc_open_own_file(const char *path)
{
    return zt::open_owned_file(path, O_RDWR | O_CLOEXEC, 0, nullptr);
}
