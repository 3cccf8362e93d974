// svclockid: writes the id of the master's semaphore set to a file, for tools that
// watch the lock ("/var/adm/SVCLockID", or the file named by SVC_SEM_ID). Exit status 0,
// 1 to 5 for the step that failed, 6 when given an argument.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <unistd.h>

#include <svcctl.h>

#include "zt_safefile.h"

int main(int argc, char **)
{
    // It takes no argument; 1 to 5 are the failures below, 6 a command line with one.
    if (argc > 1) {
        fputs("usage: svclockid\n", stderr);
        return 6;
    }
    key_t key = ftok(SVC_LOCK_KEY_PATH, SVC_LOCK_KEY_ID);
    if (key == static_cast<key_t>(-1))
        return 1;
    // A set that anyone could have made under the key is no master's.
    int id = svc_master_semid();
    if (id < 0)
        return 2;
    const char *file = getenv("SVC_SEM_ID");
    if (file == nullptr || *file == '\0')
        file = "/var/adm/SVCLockID";
    // Removed and made anew, never through a link: the file is created by root.
    if (unlink(file) != 0 && errno != ENOENT)
        return 3;
    int fd = zt::open_no_symlinks(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return 3;
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", id);
    if (write(fd, line, static_cast<size_t>(n)) != n) {
        close(fd);
        return 4;
    }
    return close(fd) == 0 ? 0 : 5;
}
