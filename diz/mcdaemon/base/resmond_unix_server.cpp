// A listening UNIX-domain stream socket for the control loop. A stale socket file of an
// earlier run is removed and bound once more; any failure here is fatal, since the daemon
// is of no use without the sockets it serves.
#include "resmond_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_start.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_unix_server");

namespace {

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

} // namespace

void make_Unix_server(const char *path, void (*handler)(uint32_t), unsigned mode)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket", errno);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof a.sun_path)
        fail("bind", ENAMETOOLONG);
    strcpy(a.sun_path, path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (errno != EADDRINUSE)
            fail("bind", errno);
        // Only a socket file is taken away: a path that names anything else stays.
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path) != 0 ||
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            fail("bind", errno);
    }
    if (chmod(path, mode) != 0)
        fail("chmod", errno);
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)
        fail("fcntl", errno);
    if (listen(fd, 128) != 0)
        fail("listen", errno);
    rsm_watch_read(fd, handler, static_cast<uint32_t>(fd));
}
