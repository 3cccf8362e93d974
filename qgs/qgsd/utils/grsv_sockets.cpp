// The socket wrappers. A client's user comes from the kernel (SO_PEERCRED); the socket
// file the client bound is only checked, with lstat in its directory opened through no
// link, and removed there, so no path a client names can make the daemon speak for
// another user or remove a file that is not the client's own socket.
#include <grsv_sockets.h>

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <map>
#include <string>

#include <cu_clock.h>
#include <zt_safefile.h>

#include <grsv_trace.h>

namespace {

// The mapped error of the latest failure in each family of static wrappers, read through its
// Error(). They are shared by all descriptors of the family, so a caller has to ask before its
// next call there. SockAcpt keeps its error in the object instead.
int localError = 0;
int remoteError = 0;
int selectError = 0;
bool selectInitialized = false;

// A failed call's errno, mapped and kept; errno is left as the call set it.
struct Failure {
    // Has to be made directly after the failed call, before a printf or close can change errno.
    // The destructor puts errno back at the end of the block, so the caller still finds the cause
    // after the cleanup.
    explicit Failure(int &kept) : err(errno), mapped(SockMapError(err)) { kept = mapped; }
    ~Failure() { errno = err; }
    // Declared before mapped because members are initialised in this order and mapped is computed
    // from err.
    int err;
    int mapped;
};

// A failure is printed and kept but does not stop the caller, since the socket works with its
// default buffers too. Both messages are printf formats taking errno and the mapped error; if both
// calls fail, the second error is the one kept.
void set_buffers(int fd, int bytes, const char *sndbuf_message, const char *rcvbuf_message, int &kept)
{
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        Failure f(kept);
        printf(sndbuf_message, f.err, f.mapped);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        Failure f(kept);
        printf(rcvbuf_message, f.err, f.mapped);
    }
}

// ---- the client bounds ----------------------------------------------------------------------

// The connections accepted and still open: their users, and how many each user holds.
std::map<int, uid_t> openClients;
// The counts add up to the size of openClients. admit and release change both maps together, and a
// user without connections has no entry.
std::map<uid_t, int> clientsOfUser;
int64_t lastRefusalLine = -1; // monotonic seconds of the last warning line

// Counts the connection under its user if the bounds allow it. Root has no bound of its own, and
// the other users must stop kClientsKeptForRoot places earlier: with bounds of 100 and 10, they
// would be refused once 90 connections are open, root only at 100.
bool admit(int fd, uid_t uid)
{
    const auto held = clientsOfUser.find(uid);
    const int of_user = held != clientsOfUser.end() ? held->second : 0;
    const bool over_user = uid != 0 && of_user >= kMaxClientsPerUser;
    const bool over_all =
        static_cast<int>(openClients.size()) >= (uid == 0 ? kMaxClients : kMaxClients - kClientsKeptForRoot);
    if (!over_user && !over_all) {
        // The descriptor is the key, and the kernel hands its number out again after a close, so
        // the entry must be gone by then; SockLocal::close sees to that.
        openClients[fd] = uid;
        ++clientsOfUser[uid];
        return true;
    }
    timeval now;
    tpsv_monotonic_time(now);
    // At most one line a minute, so a client that keeps trying cannot fill the log: after a line
    // at second 100, refusals up to 159 are silent and the one at 160 is written. The monotonic
    // clock keeps a change of the date from upsetting this.
    if (lastRefusalLine < 0 || now.tv_sec - lastRefusalLine >= 60) {
        lastRefusalLine = now.tv_sec;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Refused a client connection of uid " << static_cast<unsigned long>(uid)
                     << ": " << (over_user ? of_user : static_cast<int>(openClients.size()))
                     << (over_user ? " connections of that user are open" : " client connections are open")
                     << " (lines of further refusals wait a minute)" << endl;
    }
    return false;
}

// Also called for descriptors that were never admitted, such as those from SockLocal::open; they
// are not in the map and nothing is counted down.
void release(int fd)
{
    const auto it = openClients.find(fd);
    if (it == openClients.end())
        return;
    // The entry goes with the user's last connection, so the map does not grow with every uid ever
    // seen.
    if (--clientsOfUser[it->second] <= 0)
        clientsOfUser.erase(it->second);
    openClients.erase(it);
}

// These are the credentials the kernel noted when the connection was made; the client cannot
// supply them itself. A result of another size is treated as a failure.
bool peer_credentials(int fd, ucred *cred)
{
    socklen_t length = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &length) == 0 && length == sizeof *cred;
}

// FD_SET and its relatives do not check the number: a descriptor of FD_SETSIZE or more would touch
// memory outside the set.
bool fits_a_set(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

} // namespace

// ---- errors ---------------------------------------------------------------------------------

SOCK_ERROR SockMapError(int err)
{
    // First matching row wins: EAGAIN is "try again", never "would block".
    switch (err) {
    case 0: return SOCK_NO_ERROR;
    case EACCES: return SOCK_ERROR_ACCESS_DENIED;
    case EAGAIN: return SOCK_ERROR_TRY_AGAIN;
    case ENOENT: return SOCK_ERROR_FILE_NOT_FOUND;
    case EFAULT: return SOCK_ERROR_FAULT;
    case EBADF: return SOCK_ERROR_BAD_FILE;
    case EINVAL: return SOCK_ERROR_INVALID_PARAMETER;
    case EINTR: return SOCK_ERROR_INTERRUPT;
    case EALREADY: return SOCK_ERROR_ALREADY_IN_PROGR;
    case ENOTSOCK: return SOCK_ERROR_INVALID_HANDLE;
    case EDESTADDRREQ: return SOCK_ERROR_NEED_DEST_ADDR;
    case EMSGSIZE: return SOCK_ERROR_MSG_TOO_BIG;
    case EPROTOTYPE: return SOCK_ERROR_WRONG_PROTO_TYPE;
    case ENOPROTOOPT: return SOCK_ERROR_NO_PROTO_OPT;
    case EPROTONOSUPPORT: return SOCK_ERROR_PROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return SOCK_ERROR_SOCKNOSUPPORT;
    case EOPNOTSUPP: return SOCK_ERROR_OP_NOT_SUPPORTED;
    case EPFNOSUPPORT: return SOCK_ERROR_PF_NO_SUPPORT;
    case EAFNOSUPPORT: return SOCK_ERROR_AF_NO_SUPPORT;
    case EADDRINUSE: return SOCK_ERROR_ADDR_INUSE;
    case EADDRNOTAVAIL: return SOCK_ERROR_ADDR_NOT_AVAIL;
    case ENETDOWN: return SOCK_ERROR_NET_DOWN;
    case ENETUNREACH: return SOCK_ERROR_NET_UNREACH;
    case ENETRESET: return SOCK_ERROR_NET_RESET;
    case ECONNABORTED: return SOCK_ERROR_SW_CONN_ABORT;
    case ECONNRESET: return SOCK_ERROR_PEER_CONN_RESET;
    // Writing to a closed connection and having it reset are the same to a caller: the peer is
    // gone.
    case EPIPE: return SOCK_ERROR_PEER_CONN_RESET;
    case ENOBUFS: return SOCK_ERROR_NO_BUFFER_SPACE;
    case EMFILE: return SOCK_ERROR_TOO_MANY_OPEN_FILES;
    case EISCONN: return SOCK_ERROR_ALREADY_CONNECTED;
    case ENOTCONN: return SOCK_ERROR_NOT_CONN;
    case ESHUTDOWN: return SOCK_ERROR_SHUT_DOWN;
    case ETOOMANYREFS: return SOCK_ERROR_TOO_MANY_REF;
    case ETIMEDOUT: return SOCK_ERROR_TIMEOUT;
    case ECONNREFUSED: return SOCK_ERROR_CONN_REFUSE;
    case ENAMETOOLONG: return SOCK_ERROR_FILENAME_EXCED_RANGE;
    case EHOSTDOWN: return SOCK_ERROR_HOST_DOWN;
    case EHOSTUNREACH: return SOCK_ERROR_HOST_UNREACH;
    case ENODATA: return SOCK_ERROR_NO_DATA;
    default: return SOCK_ERROR_SYSTEM_ERROR;
    }
}

// ---- SockAcpt -------------------------------------------------------------------------------

SockAcpt::SockAcpt(const char *path, int *fd, int noListen) : name(), signal_select(-1), error(0)
{
    *fd = -1;
    // signal_select is the listening socket. A constructor cannot return a failure, so the caller
    // has to look at *fd, which stays -1 until the bind has worked, and at error.
    signal_select = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (signal_select < 0) {
        Failure f(error);
        printf("server: can't open stream socket, errno=%d maperr=%d\n", f.err, f.mapped);
        return;
    }
    snprintf(name, sizeof name, "%s", path != nullptr ? path : "");
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const size_t n = strlen(name);
    // An old socket of ours is removed; anything else (another user's file, a link, a
    // directory) stays, and the bind then fails on it.
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
        unlink(name);
    int rc = -1;
    if (n == 0 || n >= sizeof a.sun_path) {
        // Set by hand so that a path that is empty or too long runs through the same failure
        // branch as a failed bind.
        errno = n == 0 ? EINVAL : ENAMETOOLONG;
    } else {
        memcpy(a.sun_path, name, n);
        // The address length is the 2 bytes of sun_family plus the path without its terminator.
        // The zeroed structure supplies the final zero, as n is smaller than sun_path.
        rc = bind(signal_select, reinterpret_cast<sockaddr *>(&a), static_cast<socklen_t>(n + 2));
    }
    if (rc != 0) {
        Failure f(error);
        printf("SockAcpt :: SockAcpt can't bind the socket, errno=%d maperr=%d\n", f.err, f.mapped);
        ::close(signal_select);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another file.
        signal_select = -1;
        return;
    }
    *fd = signal_select;
    set_buffers(signal_select, 65535, "SockAcpt::SockAcpt: setsockopt SO_SNDBUF failed with errno=%d maperr=%d \n",
                "SockAcpt::SockAcpt :setsockopt SO_RCVBUF failed errno=%d maperr=%d\n", error);
    // With noListen set the caller starts listening later through Listen. A listen that fails here
    // leaves the socket open and *fd set; only error shows it.
    if (!noListen && listen(signal_select, 5) != 0) {
        Failure f(error);
        printf("SockAcpt::SockAcpt : listen failed with error = %d\n", f.err);
    }
}

// The object owns the socket, and the *fd given out by the constructor is the same descriptor, so
// it must not be used after the object is gone.
SockAcpt::~SockAcpt()
{
    if (signal_select >= 0)
        ::close(signal_select);
}

// Can follow the constructor's own listen, since a second call on a listening socket just changes
// the backlog. Zero or less asks for 128.
int SockAcpt::Listen(int backlog)
{
    error = 0;
    if (listen(signal_select, backlog > 0 ? backlog : 128) != 0) {
        Failure f(error);
        printf("SockAcpt::Listen() failed with errno=%d, maperr=%d\n", f.err, f.mapped);
        return Sock_Failure;
    }
    return Sock_Success;
}

// The common part of both accepts: only a connection whose user is known and within the bounds is
// given out, and it is then counted until SockLocal::close. A refused client is closed and
// reported as SOCK_ERROR_CONN_REFUSE, so a caller can tell it from a failed accept4.
int SockAcpt::accept_one(int *fd, void *peer, socklen_t *peer_length, const char *what)
{
    error = 0;
    *fd = -1;
    const int c = accept4(signal_select, static_cast<sockaddr *>(peer), peer_length, SOCK_CLOEXEC);
    if (c < 0) {
        Failure f(error);
        printf(what, f.err, f.mapped);
        return Sock_Failure;
    }
    ucred cred = {};
    // The order matters: admit runs only with credentials that were read, and it counts only what
    // it lets in. A plain ::close is therefore enough here, with nothing to release.
    if (!peer_credentials(c, &cred) || !admit(c, cred.uid)) {
        ::close(c);
        error = SOCK_ERROR_CONN_REFUSE;
        return Sock_Failure;
    }
    *fd = c;
    return Sock_Success;
}

int SockAcpt::Accept(int *fd)
{
    sockaddr_un peer;
    socklen_t length = sizeof peer;
    return accept_one(fd, &peer, &length, "SockAcpt::Accept returned errno=%d maperr=%d\n");
}

// Success means there is a connection, not that its user was established. Only *known = 1 says
// that *uid and *gid were filled; otherwise they are left untouched.
int SockAcpt::AcceptAndGetUserID(int *fd, uid_t *uid, gid_t *gid, int *known)
{
    *known = 0;
    sockaddr_un peer = {};
    socklen_t length = sizeof peer;
    if (accept_one(fd, &peer, &length, "SockAcpt::AcceptAndGetUserID returned errno=%d maperr=%d\n") != Sock_Success)
        return Sock_Failure;
    ucred cred = {};
    peer_credentials(*fd, &cred); // accept_one has read them once already

    // The bound path as the kernel reports it, never read past what it gave.
    char path[sizeof peer.sun_path + 1] = {};
    const size_t offset = offsetof(sockaddr_un, sun_path);
    // A client that did not bind gives a length of no more than the offset, and path stays empty.
    // For "/tmp/u7" the length is 2 + 8 with the terminator, so 8 bytes are copied. The extra byte
    // in path keeps a name that fills sun_path terminated.
    if (length > offset)
        memcpy(path, peer.sun_path, length - offset < sizeof peer.sun_path ? length - offset : sizeof peer.sun_path);
    // The connection stands even though the user stays unknown, hence the success; error holds the
    // reason. errno is set first because Failure reads it from there.
    auto no_ids = [&](int err) {
        errno = err;
        Failure f(error);
        printf("SockAcpt::AcceptAndGetUserID: No userID available,  sun_path=(%s) errno=%d maperr=%d\n", path, f.err,
               f.mapped);
        return Sock_Success;
    };
    // A client binds "<dir>/u<number>": an absolute path whose last part is a name.
    char *slash = strrchr(path, '/');
    // A relative path would be looked up from the daemon's own directory, and a last part that is
    // empty, "." or ".." names a directory. An empty path, from an unbound client or an abstract
    // name, is reported as ENOENT, the others as EINVAL.
    if (path[0] != '/' || slash == nullptr || slash[1] == '\0' || strcmp(slash + 1, ".") == 0 ||
        strcmp(slash + 1, "..") == 0)
        return no_ids(path[0] == '\0' ? ENOENT : EINVAL);
    const char *base = slash + 1;
    // "/tmp/u7" splits into "/tmp" and "u7". For "/u7" the part before the slash is empty, so the
    // root directory is named outright.
    const std::string dir = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
    // The check and the removal below both work through this descriptor, so they act in the same
    // directory even if its path is renamed or replaced in between.
    const int dir_fd = zt::open_no_symlinks(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0)
        return no_ids(errno);
    struct stat st;
    // Looks at the name itself: a link is seen as a link and fails the socket test below, whatever
    // it points to.
    if (fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved because the ::close that follows may change errno.
        const int e = errno;
        ::close(dir_fd);
        return no_ids(e);
    }
    // The file must belong to the same uid the kernel gave for the connection, so naming somebody
    // else's socket gains the client nothing.
    if (S_ISSOCK(st.st_mode) && st.st_uid == cred.uid) {
        // Only the client's own 0600 socket is removed (and trusted).
        if ((st.st_mode & 077) != 0) {
            // Any right for group or others is enough to refuse: 0600 & 077 is 0 and passes, 0660
            // & 077 is 060 and does not. The connection is kept, with *known left at 0.
            printf("SockAcpt::AcceptAndGetUserID: (WARN) Not rw------\n");
            ::close(dir_fd);
            return Sock_Success;
        }
        // The connection no longer needs the name once it is made, so removing it does not disturb
        // the client.
        unlinkat(dir_fd, base, 0);
    } else {
        // Not the client's own socket (a link, a file, another user's socket): left
        // where it is, and the client is not known by it.
        printf("SockAcpt::AcceptAndGetUserID: (WARN) Not a socket\n");
        ::close(dir_fd);
        return Sock_Success;
    }
    ::close(dir_fd);
    *uid = cred.uid;
    *gid = cred.gid;
    *known = 1;
    return Sock_Success;
}

// ---- SockLocal ------------------------------------------------------------------------------

int SockLocal::open(const char *path, int *fd)
{
    localError = 0;
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        Failure f(localError);
        printf("SockLocal::open returned errno=%d maperr=%d\n", f.err, f.mapped);
        return Sock_Failure;
    }
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const size_t n = path != nullptr ? strlen(path) : 0;
    int rc = -1;
    // Refused here because the path must fit with its terminator; errno is set so that the branch
    // below treats it like a failed connect.
    if (n == 0 || n >= sizeof a.sun_path) {
        errno = n == 0 ? EINVAL : ENAMETOOLONG;
    } else {
        memcpy(a.sun_path, path, n);
        rc = connect(*fd, reinterpret_cast<sockaddr *>(&a), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n));
    }
    if (rc != 0) {
        Failure f(localError);
        printf("SockLocal::open() connect returned errno=%d maperr=%d\n", f.err, f.mapped);
        ::close(*fd);
        *fd = -1;
        return Sock_Failure;
    }
    int bytes = 65535;
    // Unlike in SockAcpt, a buffer that cannot be set ends the attempt: the connection is closed
    // and *fd goes back to -1.
    if (setsockopt(*fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0 ||
        setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        Failure f(localError);
        printf("SockLocal :: SockLocal : setsockopt SO_SNDBUF failed with error %d \n", f.mapped);
        ::close(*fd);
        *fd = -1;
        return Sock_Failure;
    }
    return Sock_Success;
}

// Sends the whole buffer, going on after partial writes. On an error *sent tells how much went
// out, so the caller can continue from there. A length of 0 succeeds without a call.
int SockLocal::send(int fd, const char *buffer, int length, int *sent)
{
    localError = 0;
    int total = 0, retries = 0;
    while (total < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE.
        const ssize_t n = ::send(fd, buffer + total, static_cast<size_t>(length - total), MSG_NOSIGNAL);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n == 0) {
            *sent = 0;
            return Sock_Failure;
        }
        // The 10 tries are for the whole message and are not renewed by progress. At 100000 ns
        // each the pauses add up to about 1 ms, so a peer that does not read cannot hold the
        // daemon for long; after that the caller gets SOCK_ERROR_TRY_AGAIN.
        if ((errno == EINTR || errno == EAGAIN) && retries < 10) {
            // A real pause: the peer's reading, not the daemon's clock, drains the buffer.
            ++retries;
            const timespec pause = {0, 100000};
            nanosleep(&pause, nullptr);
            continue;
        }
        Failure f(localError);
        *sent = total;
        return Sock_Failure;
    }
    *sent = total;
    return Sock_Success;
}

// Success with *received at 0 means that the peer has closed the stream, provided size was above
// 0. A negative size is taken as 0 and never becomes a huge size_t.
int SockLocal::receive(int fd, char *buffer, int size, int *received)
{
    localError = 0;
    const ssize_t n = recv(fd, buffer, static_cast<size_t>(size > 0 ? size : 0), 0);
    if (n < 0) {
        Failure f(localError);
        *received = 0;
        return Sock_Failure;
    }
    *received = static_cast<int>(n);
    return Sock_Success;
}

int SockLocal::setblockmode(int fd, int blocking)
{
    localError = 0;
    // FIONBIO asks the opposite question: 1 switches blocking off, so the argument is turned
    // round.
    int nonblocking = blocking == 0 ? 1 : 0;
    if (ioctl(fd, FIONBIO, &nonblocking) != 0) {
        Failure f(localError);
        return Sock_Failure;
    }
    return Sock_Success;
}

// Accepted connections have to be closed through here. A bare ::close would leave the connection
// counted, and its user would in time run into the bound.
int SockLocal::close(int fd)
{
    // Before the ::close, while the number still belongs to this connection and cannot have been
    // given to a new one.
    release(fd);
    ::close(fd);
    return Sock_Success;
}

int SockLocal::Error()
{
    return localError;
}

// ---- SockRemote -----------------------------------------------------------------------------

int SockRemote::open(unsigned short port, int *fd, SOCK_PROTOCOL)
{
    // Whatever protocol the caller passes, the socket is an IPv4 datagram socket; the parameter
    // has no name because it is not used.
    remoteError = 0;
    *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        Failure f(remoteError);
        printf("SockRemote::SockRemote : Couldn't open socket with error = %d\n", f.mapped);
        return Sock_Failure;
    }
    // Shared by the steps after the socket exists: it takes errno before closing, and leaves *fd
    // at -1. The messages have room for the mapped error only.
    auto fail = [&](const char *message) {
        Failure f(remoteError);
        printf(message, f.mapped);
        ::close(*fd);
        *fd = -1;
        return Sock_Failure;
    };
    int bytes = 32767, on = 1;
    if (setsockopt(*fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0)
        return fail("SockRemote::SockRemote : setsockopt SO_SNDBUF failed with error %d \n");
    if (setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return fail("SockRemote::SockRemote :setsockopt SO_RCVBUF failed with error %d");
    // Without this option the kernel refuses to send to a broadcast address.
    if (setsockopt(*fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return fail("SockRemote::SockRemote : setsockopt SO_BROADCAST failed");
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 stands for SERVER_UDP_PORT here, so a port chosen by the kernel cannot be asked for.
    a.sin_port = htons(port != 0 ? port : SERVER_UDP_PORT);
    if (bind(*fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return fail("SockRemote::SockRemote : Couldn't bind socket. Error = %d \n");
    socklen_t length = sizeof a;
    if (getsockname(*fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return fail("SockRemote::SockRemote : getsockname failed with error = %d \n");
    return Sock_Success;
}

int SockRemote::send(int fd, SockAddress to, const char *buffer, int length, int *sent)
{
    remoteError = 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    // The address was passed by value, so this changes only the copy; it stops inet_pton from
    // reading past an array that came without a terminator.
    to.address[sizeof to.address - 1] = '\0';
    ssize_t n = -1;
    // Only a dotted address is accepted; a host name gives EINVAL. n is still -1 then, so the
    // branch below reports it like a failed sendto.
    if (inet_pton(AF_INET, to.address, &a.sin_addr) != 1)
        errno = EINVAL;
    else
        n = sendto(fd, buffer, static_cast<size_t>(length > 0 ? length : 0), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (n < 0) {
        Failure f(remoteError);
        printf("SockRemote::send returned errno = %d\n", f.mapped);
        *sent = 0;
        return Sock_Failure;
    }
    *sent = static_cast<int>(n);
    return Sock_Success;
}

int SockRemote::receive(int fd, SockAddress *from, char *buffer, int size, int *received)
{
    remoteError = 0;
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    // One call takes one datagram; what does not fit into size is cut off and lost. An empty
    // datagram is a success with 0 bytes and, unlike on a stream, does not mean that the peer is
    // gone.
    const ssize_t n =
        recvfrom(fd, buffer, static_cast<size_t>(size > 0 ? size : 0), 0, reinterpret_cast<sockaddr *>(&a), &length);
    if (n < 0) {
        Failure f(remoteError);
        printf("SockRemote::receive : receive returned  error.  errno = %d\n", f.mapped);
        *received = 0;
        return Sock_Failure;
    }
    inet_ntop(AF_INET, &a.sin_addr, from->address, sizeof from->address);
    // Kept in host order, which is what send expects in its SockAddress, so *from can be used as
    // it is to answer.
    from->port = ntohs(a.sin_port);
    from->addressLength = length;
    *received = static_cast<int>(n);
    return Sock_Success;
}

// Needs no release: these sockets are opened by the daemon and never pass through admit.
int SockRemote::close(int fd)
{
    ::close(fd);
    return Sock_Success;
}

int SockRemote::Error()
{
    return remoteError;
}

// ---- SockSelect -----------------------------------------------------------------------------

int SockSelect::SockSelectInitialize()
{
    selectInitialized = true;
    return Sock_Success;
}

int SockSelect::sockselect(int count, fd_set *read, fd_set *write, fd_set *except, timeval *limit)
{
    selectError = 0;
    // count is the highest descriptor plus one, so FD_SETSIZE itself is still valid; beyond it
    // select would run past the sets.
    if (count < 0 || count > FD_SETSIZE) {
        errno = EINVAL;
        Failure f(selectError);
        printf("SockSelect::sockselect:  returned errno=%d maperr=%d\n", f.err, f.mapped);
        return -1;
    }
    const int rc = tpsv_select(count, read, write, except, limit);
    if (rc < 0) {
        Failure f(selectError);
        // A signal breaking the wait is routine and prints nothing, but -1 is still returned and
        // selectError is set, so the caller can tell it from a timeout, which gives 0.
        if (f.err != EINTR)
            printf("SockSelect::sockselect:  returned errno=%d maperr=%d\n", f.err, f.mapped);
    }
    return rc;
}

// The epoll counterpart of sockselect, with the same treatment of errors. It needs no bound on
// descriptor numbers, because no fd_set is involved.
int SockSelect::sockwait(int epfd, epoll_event *events, int max, timeval *limit)
{
    selectError = 0;
    const int rc = tpsv_epoll_wait(epfd, events, max, limit);
    if (rc < 0) {
        Failure f(selectError);
        if (f.err != EINTR)
            printf("SockSelect::sockwait:  returned errno=%d maperr=%d\n", f.err, f.mapped);
    }
    return rc;
}

int SockSelect::rd_zero(fd_set *s)
{
    FD_ZERO(s);
    return Sock_Success;
}

int SockSelect::wr_zero(fd_set *s)
{
    FD_ZERO(s);
    return Sock_Success;
}

// Each use makes one member function that checks the descriptor before touching the set. A bad one
// changes nothing in the set and leaves SOCK_ERROR_INVALID_PARAMETER for Error(); a good one does
// not clear an earlier error.
#define GRSV_SET_OP(NAME, OP)                                                                      \
    int SockSelect::NAME(int fd, fd_set *s)                                                        \
    {                                                                                              \
        if (!fits_a_set(fd)) {                                                                     \
            selectError = SOCK_ERROR_INVALID_PARAMETER;                                            \
            return Sock_Failure;                                                                   \
        }                                                                                          \
        OP(fd, s);                                                                                 \
        return Sock_Success;                                                                       \
    }
GRSV_SET_OP(rd_set, FD_SET)
GRSV_SET_OP(rd_clr, FD_CLR)
GRSV_SET_OP(wr_set, FD_SET)
GRSV_SET_OP(wr_clr, FD_CLR)
GRSV_SET_OP(ex_clr, FD_CLR)
#undef GRSV_SET_OP

int SockSelect::rd_isset(int fd, const fd_set *s)
{
    // A descriptor outside the range counts as not set, and selectError is left alone.
    return fits_a_set(fd) && FD_ISSET(fd, s) ? 1 : 0;
}

int SockSelect::wr_isset(int fd, const fd_set *s)
{
    // An fd_set does not record what it is used for, so one test serves all three kinds.
    return rd_isset(fd, s);
}

int SockSelect::ex_isset(int fd, const fd_set *s)
{
    return rd_isset(fd, s);
}

// Cleared only at the start of sockselect and sockwait, so an error from a set operation stays
// readable until the next wait.
int SockSelect::Error()
{
    return selectError;
}
