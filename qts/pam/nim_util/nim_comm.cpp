// The daemon-module connection: a local stream socket. The daemon listens on a file
// named after the module's process, accepts that one module and stops listening; the
// module connects, retrying while the daemon has not made the file yet.
#include <nim_message.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Takes the part of name after its last slash, so dir null, name "/a/b/mod" and n 7 give
// "/tmp/mod.7". The result lies in one static buffer that the next call overwrites.
char *get_NIM_comm_ud_sockname(const char *dir, const char *name, int n)
{
    static char path[256];
    const char *base = name != nullptr ? name : "";
    if (const char *slash = strrchr(base, '/'))
        base = slash + 1;
    snprintf(path, sizeof path, "%s/%s.%d", dir != nullptr && dir[0] != '\0' ? dir : "/tmp", base, n);
    return path;
}

// Reports failure through status and err. The module side ends with fd connected; the daemon side
// ends with listen_fd alone and has no fd until accept() succeeds.
NIM_comm::NIM_comm(int is_nim_side, const char *path, nim_comm_status_t &status, int &err)
    : is_nim(is_nim_side)
{
    status = NIM_COMM_STAT_OK;
    err = 0;
    if (path == nullptr || strlen(path) > NIM_SOCKET_NAME_MAX) {
        // A cut name would be another file: refuse it.
        status = is_nim ? NIM_COMM_STAT_CONNECT_ERROR : NIM_COMM_STAT_BIND_ERROR;
        err = ENAMETOOLONG;
        return;
    }
    snprintf(socket_name, sizeof socket_name, "%s", path);

    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        status = NIM_COMM_STAT_SOCKET_ERROR;
        err = errno;
        return;
    }
    int size = NIM_SOCKET_BUFFER_SIZE;
    (void)setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socket_name, strlen(socket_name)); // at most 103 of the 108
    // Counts the family field, the name and its NUL: with the 2-byte family on Linux, an
    // 8-character path gives 2 + 8 + 1 = 11.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(socket_name) + 1);

    if (is_nim) {
        for (int attempt = 1;; ++attempt) {
            if (::connect(s, reinterpret_cast<sockaddr *>(&addr), len) == 0) {
                fd = s;
                return;
            }
            err = errno;
            if (err == EINTR)
                continue;
            // ENOENT means no file yet; ECONNREFUSED means a file with no listener behind it, as
            // between the daemon's bind and listen. Both are worth another try, anything else ends
            // the loop. Interrupted tries count too.
            if ((err != ENOENT && err != ECONNREFUSED) || attempt >= NIM_CONNECT_TRIES)
                break;
            sleep(1);
        }
        ::close(s);
        status = NIM_COMM_STAT_CONNECT_ERROR;
        return;
    }

    (void)unlink(socket_name);
    // bind fails with EADDRINUSE on an existing name, so a file left by an earlier run has to be
    // unlinked first.
    if (::bind(s, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        err = errno;
        ::close(s);
        status = NIM_COMM_STAT_BIND_ERROR;
        return;
    }
    (void)chmod(socket_name, 0660);
    // Stored before listen, so that the destructor closes it if listen fails.
    listen_fd = s;
    if (::listen(s, 1) != 0) {
        err = errno;
        status = NIM_COMM_STAT_LISTEN_ERROR;
    }
}

NIM_comm::~NIM_comm()
{
    close_socket();
    if (listen_fd >= 0)
        ::close(listen_fd);
    // The file belongs to the daemon side, which bound it; the module's end leaves it in place.
    if (!is_nim && socket_name[0] != '\0')
        (void)unlink(socket_name);
}

// With only_pid nonzero, a peer of another pid is dropped with EPERM and its pid put in *peer_pid,
// or -1 if unknown. The listener then stays open, so the call can be repeated.
void NIM_comm::accept(nim_comm_status_t &status, int &err, pid_t only_pid, pid_t *peer_pid)
{
    status = NIM_COMM_STAT_OK;
    err = 0;
    if (peer_pid != nullptr)
        *peer_pid = 0;
    int c;
    do
        c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    if (c < 0) {
        status = NIM_COMM_STAT_ACCEPT_ERROR;
        err = errno;
        return;
    }
    if (only_pid != 0) {
        ucred cred{};
        socklen_t clen = sizeof cred;
        const bool known = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0;
        if (!known || cred.pid != only_pid) {
            if (peer_pid != nullptr)
                *peer_pid = known ? cred.pid : -1;
            ::close(c);
            status = NIM_COMM_STAT_ACCEPT_ERROR;
            err = EPERM;
            return;
        }
    }
    // One module per object: closing the listener turns later connects away.
    fd = c;
    ::close(listen_fd);
    listen_fd = -1;
}

// Returns len, 0 when the peer closed, even partway through, or -1 with errno set. A stream may
// split a record: if 10 of 24 bytes arrive, the next pass asks for 14 at p + 10.
int NIM_comm::read_data(void *buffer, int len)
{
    char *p = static_cast<char *>(buffer);
    int done = 0;
    while (done < len) {
        ssize_t n = ::read(fd, p + done, static_cast<size_t>(len - done));
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}

int NIM_comm::write_data(const void *buffer, int len)
{
    const char *p = static_cast<const char *>(buffer);
    int done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could kill the
        // process.
        ssize_t n = ::send(fd, p + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A peer that went away is an end, not an error of ours.
            return errno == EPIPE || errno == ECONNRESET ? 0 : -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}

// The peer reads what is already queued and then sees the end; this side can still read.
void NIM_comm::shutdown_writer()
{
    if (fd >= 0)
        (void)::shutdown(fd, SHUT_WR);
}

// Ends both directions but keeps the descriptor, so close_socket() is still needed.
void NIM_comm::shutdown_both()
{
    if (fd >= 0)
        (void)::shutdown(fd, SHUT_RDWR);
}

void NIM_comm::close_socket()
{
    if (fd >= 0) {
        ::close(fd);
        // Makes a second call do nothing, as when the destructor follows an explicit close.
        fd = -1;
    }
}
